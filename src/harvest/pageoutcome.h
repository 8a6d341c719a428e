#pragma once

#include "fetch/fetchresult.h"

#include <QString>

// What became of one page of a run: how it was fetched and read, never its body or its rows. The
// per-page log, the failure count of the final texts and the list of failed pages come from it.
struct PageOutcome {
    QString url; // as requested
    QString via; // for a contact page, the site page that linked to it; empty for a page of the list
    int depth = 0; // links from the page of the list
    int status = 0; // of the last response; 0 when none arrived
    FetchError kind = FetchError::None;
    qint64 bytes = 0; // as sent, before inflating
    qint64 elapsedMs = 0;
    QString charset; // what the page was decoded as; empty when it was not (or in the literal mode)
    int rows = 0; // rows committed from it
    bool truncated = false; // read only up to the size limit (FetchResult::truncated)
    QString problem; // for a text that is no URL we fetch, why (UrlText::read); empty otherwise
    bool scriptsFailed = false; // its scripts were to run and could not (their worker died or hung)

    // The page could not be read: no whole answer arrived, or the answer was neither 2xx nor 304 (a
    // 404, or a 403/429/503 of a server that blocks us). A page read whole without addresses has not
    // failed, nor has a page that was read but whose rows went in under an earlier page.
    bool failed() const;
    // fetchErrorName(kind) for a page with an error, empty otherwise (a 404 has a status, no error).
    QString errorName() const;
    // Why the page failed, as the window and the status texts say it (连接被拒绝, 超时, HTTP 404);
    // empty when it did not fail.
    QString failureText() const;

    // The fetch's part of the outcome; the charset and the rows come from reading the page.
    static PageOutcome fromResult(const FetchResult& result);
};

// One page of a run that could not be read.
struct FailedPage {
    QString url;
    QString reason; // PageOutcome::failureText()
    QString via = {}; // for a page a crawl reached, the page it was linked from; empty for a page of the list

    friend bool operator==(const FailedPage&, const FailedPage&) = default;
};
