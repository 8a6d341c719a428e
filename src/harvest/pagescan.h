#pragma once

#include "contactpages.h"
#include "models/emailhit.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct FetchResult;

// The work the scan runs do on one fetched page, free of any state so that it can run on a worker
// thread. Only the rows come out; the page text dies here.
namespace PageScan {

struct Outcome {
    bool wantsUtf8 = false; // the charset probe named UTF-8: fetch again and decode as UTF-8
    QList<EmailHit> hits;
    QString charset; // the charset the pipeline decoded the page in; empty in the literal mode
    QList<ContactLink> contacts; // the site run's contact links, best first, when it asked for them
    QList<QUrl> links; // a crawl's links of the page (PageLinks), when it asked for them
    QString finalUrl; // where the page was read from after its redirects, with `links`
    bool scriptsFailed = false; // the page's scripts could not be run: its rows lack theirs
};

// The collection run's title: every "<title>…/title>" match (case ignored), less 7 and 10 characters.
QString collectionTitle(const QString& pageText);
// The site run's title: between the first "<title>" and the first "</title>", case-sensitive.
QString siteTitle(const QString& pageText);

// Cuts a match list at every CR LF and makes one row per piece that is more than spaces.
void appendRows(QList<EmailHit>& out, const QString& addresses, const QString& title, const QString& url);

// The collection run on the first fetch (GetHtml): decode as GB2312 and probe the charset; when the
// probe names UTF-8 only `wantsUtf8` is set and the page must be fetched again.
Outcome collectionFirstFetch(const FetchResult& result, const QString& url);
// The collection run on the UTF-8 refetch (GetHtmlNoCache with "UTF-8").
Outcome collectionSecondFetch(const FetchResult& result, const QString& url);
// The collection run on decoded page text: title, \u escapes, addresses.
Outcome collectionPage(const QString& pageText, const QString& url);
// The site run: GB2312 only, no escapes.
Outcome sitePage(const FetchResult& result, const QString& url);

// The default mode, one fetch per page: a page that came back whole with status 200 is read by
// readPage (`contentType` is the response's Content-Type header, empty when none): its title as a
// browser shows it and its rows, each with how it was found; with `scripts`, also the addresses its
// scripts write. Other pages give no rows.
// The collection run: \u escapes undone as in the literal mode.
Outcome collectionPipelinePage(
    const FetchResult& result, const QByteArray& contentType, const QString& url, bool scripts = true);
// The site run: no escapes. With `findContacts` also the page's contact links, all of them, ranked
// from the page as decoded (the crawl passes over the ones it must not fetch).
Outcome sitePipelinePage(const FetchResult& result, const QByteArray& contentType, const QString& url,
    bool findContacts = false, bool scripts = true);

// The links a crawl may follow from a page read whole with a 2xx status (none otherwise).
void addCrawlLinks(Outcome& out, const FetchResult& result, const QString& url);

// Whether reading the fetched page in the default mode may take long beyond its size (its scripts).
bool mayTakeLong(const FetchResult& result);

} // namespace PageScan
