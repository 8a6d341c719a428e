#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

struct IniSection;
struct CrawlRuleLoad;

// How far a run goes from each page it is given: the same value for the window, qelvo-cli, the batch
// and the session. The default rule follows nothing but a site's best contact pages, as runs always
// did, so that a rule only changes a run that asks for it.
struct CrawlRule {
    enum class Scope {
        Host, // the start page's host only
        Domain, // every host of its registrable domain ("shop.example.com" for "www.example.com")
    };

    int depth = 0; // links followed from the start page; 0: the start page (and its contact pages) only
    // Pages read per site, contact and sitemap pages included; 0: not set, which is the start page and
    // its contact pages without depth, and `defaultBudget` with it.
    int maxPages = 0;
    static constexpr int defaultBudget = 100;
    int budget() const { return maxPages ? maxPages : defaultBudget; }
    Scope scope = Scope::Host;
    QStringList follow; // `*` patterns over the absolute URL; empty: every link in scope
    QStringList skip; // a link matching one of these is never followed, whatever `follow` says
    bool sitemap = false; // the site's sitemaps seed the crawl at depth 1
    int maxAddressesPerSite = 0; // a site stops once this many addresses came from it; 0: no limit
    int maxAddressesPerRun = 0; // the whole run stops once this many came; 0: no limit

    // Whether the rule asks for more than the default reading does.
    bool crawls() const { return depth > 0 || sitemap; }
    bool isDefault() const { return *this == CrawlRule(); }

    // Whether `url` lies in the scope of a crawl that started at `start` (http and https only).
    bool inScope(const QUrl& start, const QUrl& url) const;
    // Whether the patterns let `url` be followed (its normalised form is what they are matched against).
    bool patternsAllow(const QString& normalisedUrl) const;
    bool skips(const QString& normalisedUrl) const;

    // The session's form, and back; a stored rule that is not well-formed gives nullopt-like `ok` false.
    QJsonObject toJson() const;
    static CrawlRule fromJson(const QJsonObject& json, bool* ok = nullptr);
    // One line naming every setting that differs from the default ("depth 2, pages 50, follow */p/*"),
    // for messages that compare two rules; "default" for the default rule.
    QString describe() const;

    // One setting, as kept in the [crawl] section of qelvo.ini and given on the command line.
    struct Key {
        const char* name; // in qelvo.ini: "max_pages"; on the command line: "--max-pages"
        const char* valueName; // in usage texts; empty for a yes/no value
        const char* help;
        bool list; // given several times on the command line; blank-separated in qelvo.ini
        // Empty when `value` is good (then it is in `rule`), else what is wrong with it, in Chinese.
        QString (*set)(CrawlRule& rule, const QString& value);
        QString (*get)(const CrawlRule& rule);
    };
    static const QList<Key>& keys();
    static const Key* key(const QString& name);
    static QString sectionName() { return QStringLiteral("crawl"); }
    // The [crawl] section (null: none). An unknown key or a bad value is an error, and then nothing
    // of the section is applied.
    static CrawlRuleLoad read(const IniSection* section);

    bool operator==(const CrawlRule&) const = default;
};

struct CrawlRuleLoad {
    CrawlRule rule;
    QString error;
};

// The host in the form pages are told apart by: lower case, no trailing dot, punycode.
QString crawlHostKey(const QString& host);
