#pragma once

#include "models/emailhit.h"

#include <QList>
#include <QString>

struct FetchResult;

// The work the scan runs do on one fetched page, free of any state so that it can run on a worker
// thread. Only the rows come out; the page text dies here.
namespace PageScan {

struct Outcome {
    bool wantsUtf8 = false; // the charset probe named UTF-8: fetch again and decode as UTF-8
    QList<EmailHit> hits;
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

} // namespace PageScan
