#pragma once

#include "currentprofile.h"
#include "resultparser.h"
#include "searchrequest.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class FetchReply;
struct FetchResult;
class PageFetcher;

// What one result page gave.
struct ResultPageOutcome {
    ResultPage::Verdict verdict = ResultPage::Verdict::Ok;
    QString reason; // why the pages stop here; empty when Ok
    // In page order: the page's sites, then the targets of its redirect links. For a page blocked on
    // a redirect link, the sites found before the block.
    QStringList sites;
};

// One result page read to its sites, for the single search and the batch alike: fetched, read,
// its redirect links followed one by one, and tested for a block.
//
// A current interface's page is asked for without retries (a 429 or 503 is a verification page at
// once: retrying would only ask a blocking engine again) and read by ResultParser. The classic
// interface reads the page as Qelvo 1.0 did: GetHtml's text, cut to the result area, the excluded
// prefixes deleted, the links taken and the images and scripts dropped; such a page is never blocked
// or malformed, and one that could not be fetched gives no sites.
class ResultPageStep : public QObject {
    Q_OBJECT
public:
    explicit ResultPageStep(PageFetcher& fetcher, QObject* parent = nullptr);
    ~ResultPageStep() override;

    // Reads the page at `url`: with `profile`'s current interface when it is valid, else the classic
    // way, cutting the area that `area` gives once the page has arrived (1.0 reads the markers then).
    // A read still going on is abandoned.
    void read(const QString& url, const CurrentProfile& profile, std::function<ClassicArea()> area = {});
    // Abandons the read: nothing more is emitted for it.
    void abort();

    // The classic reading of a fetched page's text.
    static QStringList classicSites(const QString& pageText, const ClassicArea& area);

signals:
    // Sites of the page being read, as they are found (the page's own, then each redirect's target).
    void sitesFound(const QStringList& sites);
    void finished(const ResultPageOutcome& outcome);

private:
    void classicFetched(const QString& pageText);
    void currentFetched(const FetchResult& result);
    void resolveNextRedirect();
    void redirectFetched(const QString& url, const FetchResult& result);
    bool found(const QStringList& sites);
    void finish(ResultPage::Verdict verdict, const QString& reason = {});

    PageFetcher& m_fetcher;
    // Bumped by every read and abort, so that a reply of an abandoned read does nothing.
    quint64 m_generation = 0;
    QPointer<FetchReply> m_reply;
    CurrentProfile m_profile;
    std::function<ClassicArea()> m_area;
    QStringList m_redirects; // of the page, still to be followed
    QStringList m_sites; // found so far
};
