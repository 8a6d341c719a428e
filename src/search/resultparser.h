#pragma once

#include "currentprofile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// A result page as the fetch brought it back.
struct ResultResponse {
    QUrl url; // the URL that answered (after any redirects the fetcher followed)
    int status = 0; // 0: no answer
    QString location; // the Location header of a redirect that was not followed; empty when none
    QByteArray body; // UTF-8, as the current engines send it
};

// One result of a page: a site, or a link back to the engine that still has to be followed once.
struct ResultLink {
    QString url;
    bool redirect = false;

    bool operator==(const ResultLink&) const = default;
};

struct ResultPage {
    enum class Verdict {
        Ok, // results were found (all of them may still have been filtered out)
        Blocked, // a verification page, or the engine refused (403, 429, 503): stop turning pages
        Malformed, // no results could be read: no answer, truncated HTML, invalid JSON, no result items
    };
    Verdict verdict = Verdict::Malformed;
    QString reason; // for the status line; empty when Ok
    QList<ResultLink> links; // in page order, each once; empty unless Ok

    QStringList sites() const; // the links that are sites
    QStringList redirects() const; // the links to follow once each (resolvedSite)
};

// Reads the result pages of a current interface. Pure functions: no network, no state, never a crash
// on any input.
class ResultParser {
public:
    static ResultPage parse(const CurrentProfile& profile, const ResultResponse& response);

    // The target of one response to a redirect link fetched without following redirects: its Location,
    // else the window.location / location.replace / meta-refresh target of a small body (a few KiB of
    // script, not a page). Resolved against `requestUrl`; nullopt when there is none.
    static std::optional<QUrl> redirectTarget(
        const QUrl& requestUrl, int status, const QString& location, const QByteArray& body);
    // The site that a redirect link leads to: its redirectTarget when that is a site the profile
    // accepts (not the engine's own, not an image or script); empty otherwise.
    static QString resolvedSite(const CurrentProfile& profile, const QUrl& requestUrl, int status,
        const QString& location, const QByteArray& body);

    // Whether `url` is a site a search keeps: http or https with a host, not on the engine's own host,
    // and not holding ".png", ".gif" or ".js" (the filter of the classic interface, kept as it is).
    static bool acceptsSite(const CurrentProfile& profile, const QUrl& url);

    // The JSON paths of a profile: entries end in "[]" ("feed.entry[]", "[]" for a top-level array),
    // a value path names keys only ("url", "link.href").
    static bool isEntriesPath(const QString& path);
    static bool isValuePath(const QString& path);
    static bool isAttributeName(const QString& name);
    // A form of redirect_links: "/path" or "name=".
    static bool isRedirectForm(const QString& form);
    // Whether `url` has one of the profile's redirect forms (its host is not looked at).
    static bool isRedirectLink(const CurrentProfile& profile, const QUrl& url);

    // The body size up to which a redirect response is searched for a script or meta-refresh target.
    static constexpr qsizetype maxRedirectBodyBytes = 64 * 1024;
};
