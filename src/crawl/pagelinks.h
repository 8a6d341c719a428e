#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class HtmlDocument;

// The links a crawl may follow from one page, in the order the page gives them.
struct PageLinks {
    static constexpr int maxLinks = 5000;

    QList<QUrl> links; // absolute http(s) URLs, each normalised form once, binary files left out
    int overLimit = 0; // links past `maxLinks`, counted and not taken
    int binary = 0; // links to files that are no pages
    bool nofollow = false; // the page asks not to be followed: `links` is then empty

    // `<a href>`, `<area href>`, `<frame src>` and `<iframe src>` of `doc`, resolved against its
    // `<base href>` (itself resolved against `pageUrl`, the page's address after redirects).
    // `<meta name="robots">` with nofollow or none stops following.
    static PageLinks extract(const HtmlDocument& doc, const QUrl& pageUrl, int limit = maxLinks);
    static PageLinks extract(const QByteArray& utf8, const QUrl& pageUrl, int limit = maxLinks);

    // Whether an `X-Robots-Tag` header value forbids following ("nofollow", "none", also after a
    // user agent's name: "otherbot: noindex, nofollow" counts for every crawler, as it cannot hurt).
    static bool headerSaysNofollow(const QByteArray& value);
};
