#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct FetchResult;

// The rules of one robots.txt (RFC 9309) that apply to one product token, and the crawl delay asked
// of it. A value type: parse once per host, then ask `allowed` for each URL of that host.
class RobotsTxt {
public:
    // RFC 9309 asks crawlers to read at least 500 KiB; what lies beyond is ignored.
    static constexpr qsizetype maxBytes = 500 * 1024;
    // A robots.txt may ask for any delay; more than this would stall a run for one host.
    static constexpr int maxCrawlDelayMs = 10 * 1000;

    // Everything allowed: what an empty robots.txt means.
    RobotsTxt() = default;
    static RobotsTxt allowAll() { return RobotsTxt(); }
    static RobotsTxt disallowAll();

    // The rules of the group whose user-agent names `productToken` (case ignored; every such group
    // counts), otherwise those of the `*` groups.
    static RobotsTxt parse(const QByteArray& text, const QByteArray& productToken);

    // The answer to a fetch of /robots.txt: a 2xx body is parsed; any other 4xx means there is no
    // robots.txt and everything is allowed; a 5xx, a 429, any other status and a failed transfer
    // mean the host could not tell, so nothing is allowed.
    static RobotsTxt fromFetch(const FetchResult& result, const QByteArray& productToken);

    // `pathAndQuery` as it goes on the request line ("/a/b?c=d"); percent-encoding differences
    // do not matter. The robots.txt itself is always allowed.
    bool allowed(const QByteArray& pathAndQuery) const;
    // The same for a whole URL; only its path and query count.
    bool allowedUrl(const QString& url) const;

    // The group's Crawl-delay in milliseconds, capped at maxCrawlDelayMs; 0 when none was given.
    int crawlDelayMs() const { return m_crawlDelayMs; }

    // A pattern or a path in the one form both are compared in: every octet outside printable
    // ASCII percent-encoded, every escape of printable ASCII other than '%' decoded, hex digits in
    // upper case. Exposed for the tests and the fuzz target.
    static QByteArray normalise(const QByteArray& path);
    // Whether `pattern` (with its '*' and a final '$') matches the start of `path`; both as they
    // stand in robots.txt and on the request line.
    static bool matches(const QByteArray& pattern, const QByteArray& path);

private:
    struct Rule {
        bool allow = false;
        QList<QByteArray> pieces; // normalised literal text between the '*'s
        bool anchored = false; // the pattern ended in '$'
        qsizetype length = 0; // octets of the pattern, its specificity
    };

    static Rule makeRule(bool allow, const QByteArray& pattern);
    static bool ruleMatches(const Rule& rule, const QByteArray& normalisedPath);

    QList<Rule> m_rules;
    int m_crawlDelayMs = 0;
};
