#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

struct FetchResult;
struct HtmlLink;

// A link of a site page that probably leads to the site's contact details.
struct ContactLink {
    QString url; // absolute, normalised (ContactPages::normaliseUrl)
    QString text;
    QString title;
    int score = 0; // higher is better

    bool operator==(const ContactLink&) const = default;
};

// Finding a site's contact pages among the links of one of its pages. Pure functions, safe on any
// thread, so that the links can be ranked where the page is parsed.
namespace ContactPages {

// The words that mark a contact link, strongest first: the one table to change (or to override
// from the settings) when sites name these pages differently.
QStringList defaultKeywords();

// The URL in one form for telling pages apart: no fragment, lower-case host, no default port,
// "/" for an empty path, dot segments resolved, escapes of unreserved characters decoded.
QString normaliseUrl(const QUrl& url);
QString normaliseUrl(const QString& url);

// Whether two hosts belong to one site: the same registrable domain ("www.example.com" and
// "example.com" and "shop.example.com"), or the same host where there is none (IP addresses,
// "localhost").
bool sameSite(const QString& hostA, const QString& hostB);
// Whether a contact page fetched for `requestedUrl` ended, after its redirects, on the same site and
// on http or https. An empty `finalUrl` means no redirect was reported.
bool stayedOnSite(const QString& requestedUrl, const QString& finalUrl);

// How strongly a link suggests contact details: by the best keyword found in its text, its title or
// its URL's path and query (text counting more than title, title more than path); 0 for none.
int score(const HtmlLink& link, const QStringList& keywords);

// The best `limit` contact links of the page at `pageUrl` (its address after redirects, which also
// decides the site): http(s) links on the same site, not the page itself, not files such as images
// or archives, each URL once, best first and in document order among equals.
QList<ContactLink> rank(
    const QList<HtmlLink>& links, const QUrl& pageUrl, int limit, const QStringList& keywords = defaultKeywords());
// The same, from the page's decoded text.
QList<ContactLink> find(
    const QString& pageText, const QUrl& pageUrl, int limit, const QStringList& keywords = defaultKeywords());
// The same, from a fetched site page: its address after redirects, its body read as UTF-8 when it
// is valid UTF-8 and as GB18030 otherwise (the run's own reading of the page may differ; link
// texts must be read right to be recognised).
QList<ContactLink> find(const FetchResult& sitePage, int limit, const QStringList& keywords = defaultKeywords());

// A page body as text for finding its links: UTF-8 when valid, else GB18030.
QString linkText(const QByteArray& body);

} // namespace ContactPages
