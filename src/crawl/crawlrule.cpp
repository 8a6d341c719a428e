#include "crawlrule.h"

#include "core/inifile.h"
#include "core/publicsuffix.h"
#include "globpattern.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Large enough for any real site; small enough that a typo cannot ask for an endless crawl.
constexpr int kMaxDepth = 100;
constexpr int kMaxPages = 1000000;

QString readCount(const QString& value, int min, int max, int* out)
{
    bool ok = false;
    const qlonglong n = value.trimmed().toLongLong(&ok);
    if (!ok)
        return u"“%1”不是整数"_s.arg(value);
    if (n < min)
        return min == 0 ? u"不能为负数"_s : u"必须至少为%1"_s.arg(min);
    if (n > max)
        return u"不能大于%1"_s.arg(max);
    *out = int(n);
    return {};
}

QString readFlag(const QString& value, bool* out)
{
    const QString v = value.trimmed().toLower();
    if (v == u"true" || v == u"yes" || v == u"1" || v == u"on") {
        *out = true;
        return {};
    }
    if (v == u"false" || v == u"no" || v == u"0" || v == u"off") {
        *out = false;
        return {};
    }
    return u"“%1”不是true或false"_s.arg(value);
}

// A list key takes one pattern per call from the command line and a blank-separated list from the
// file: either way each pattern is checked on its own.
QString addPatterns(QStringList& list, const QString& value)
{
    const QStringList parts = value.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return GlobPattern::check(value);
    for (const QString& p : parts) {
        const QString wrong = GlobPattern::check(p);
        if (!wrong.isEmpty())
            return wrong;
    }
    list += parts;
    return {};
}

bool isWeb(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

QString crawlHostKey(const QString& host)
{
    QString h = host.toLower();
    while (h.endsWith(u'.'))
        h.chop(1);
    const QString ace = QString::fromLatin1(QUrl::toAce(h));
    return ace.isEmpty() ? h : ace;
}

bool CrawlRule::inScope(const QUrl& start, const QUrl& url) const
{
    if (!isWeb(start) || !isWeb(url))
        return false;
    const QString a = crawlHostKey(start.host());
    const QString b = crawlHostKey(url.host());
    if (a == b)
        return true;
    if (scope == Scope::Host)
        return false;
    const QString domain = registrableDomain(a);
    return !domain.isEmpty() && domain == registrableDomain(b);
}

bool CrawlRule::skips(const QString& normalisedUrl) const
{
    for (const QString& p : skip) {
        if (GlobPattern::matches(p, normalisedUrl))
            return true;
    }
    return false;
}

bool CrawlRule::patternsAllow(const QString& normalisedUrl) const
{
    if (skips(normalisedUrl))
        return false;
    if (follow.isEmpty())
        return true;
    for (const QString& p : follow) {
        if (GlobPattern::matches(p, normalisedUrl))
            return true;
    }
    return false;
}

QJsonObject CrawlRule::toJson() const
{
    return QJsonObject {
        { u"depth"_s, depth },
        { u"maxPages"_s, maxPages },
        { u"scope"_s, scope == Scope::Domain ? u"domain"_s : u"host"_s },
        { u"follow"_s, QJsonArray::fromStringList(follow) },
        { u"skip"_s, QJsonArray::fromStringList(skip) },
        { u"sitemap"_s, sitemap },
        { u"maxAddressesPerSite"_s, maxAddressesPerSite },
        { u"maxAddressesPerRun"_s, maxAddressesPerRun },
    };
}

CrawlRule CrawlRule::fromJson(const QJsonObject& json, bool* ok)
{
    CrawlRule rule;
    bool good = true;
    const auto count = [&](const QString& name, int max) {
        const QJsonValue v = json.value(name);
        if (v.isUndefined())
            return 0;
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > max || d != double(int(d))) {
            good = false;
            return 0;
        }
        return int(d);
    };
    const auto patterns = [&](const QString& name) {
        QStringList list;
        for (const QJsonValue& v : json.value(name).toArray()) {
            if (!v.isString() || !GlobPattern::check(v.toString()).isEmpty())
                good = false;
            else
                list.append(v.toString());
        }
        return list;
    };
    rule.depth = count(u"depth"_s, kMaxDepth);
    rule.maxPages = count(u"maxPages"_s, kMaxPages);
    const QString scope = json.value(u"scope"_s).toString(u"host"_s);
    if (scope == u"domain")
        rule.scope = Scope::Domain;
    else if (scope != u"host")
        good = false;
    rule.follow = patterns(u"follow"_s);
    rule.skip = patterns(u"skip"_s);
    rule.sitemap = json.value(u"sitemap"_s).toBool(false);
    rule.maxAddressesPerSite = count(u"maxAddressesPerSite"_s, std::numeric_limits<int>::max());
    rule.maxAddressesPerRun = count(u"maxAddressesPerRun"_s, std::numeric_limits<int>::max());
    if (ok)
        *ok = good;
    return good ? rule : CrawlRule();
}

QString CrawlRule::describe() const
{
    QStringList parts;
    if (depth)
        parts << u"depth %1"_s.arg(depth);
    if (maxPages)
        parts << u"pages %1"_s.arg(maxPages);
    if (scope == Scope::Domain)
        parts << u"scope domain"_s;
    for (const QString& p : follow)
        parts << u"follow "_s + p;
    for (const QString& p : skip)
        parts << u"skip "_s + p;
    if (sitemap)
        parts << u"sitemap"_s;
    if (maxAddressesPerSite)
        parts << u"addresses %1 per site"_s.arg(maxAddressesPerSite);
    if (maxAddressesPerRun)
        parts << u"addresses %1 per run"_s.arg(maxAddressesPerRun);
    return parts.isEmpty() ? u"default"_s : parts.join(u", "_s);
}

const QList<CrawlRule::Key>& CrawlRule::keys()
{
    static const QList<Key> table = {
        { "depth", "N", "follow links N deep from each page (0: the page and its contact pages)", false,
            [](CrawlRule& r, const QString& v) { return readCount(v, 0, kMaxDepth, &r.depth); },
            [](const CrawlRule& r) { return QString::number(r.depth); } },
        { "max_pages", "M", "read at most M pages per site, contact and sitemap pages included", false,
            [](CrawlRule& r, const QString& v) {
                const QString wrong = readCount(v, 1, kMaxPages, &r.maxPages);
                return wrong.isEmpty() || v.trimmed() != u"0" ? wrong : u"不能为0（每个网站至少读1页）"_s;
            },
            [](const CrawlRule& r) { return r.maxPages ? QString::number(r.maxPages) : QString(); } },
        { "scope", "host|domain", "which links are in a site: its host, or its registrable domain", false,
            [](CrawlRule& r, const QString& v) {
                const QString s = v.trimmed().toLower();
                if (s == u"host")
                    r.scope = Scope::Host;
                else if (s == u"domain")
                    r.scope = Scope::Domain;
                else
                    return u"“%1”不是host或domain"_s.arg(v);
                return QString();
            },
            [](const CrawlRule& r) { return r.scope == Scope::Domain ? u"domain"_s : u"host"_s; } },
        { "follow", "GLOB", "follow only links whose URL matches GLOB (* for any run of characters)", true,
            [](CrawlRule& r, const QString& v) { return addPatterns(r.follow, v); },
            [](const CrawlRule& r) { return r.follow.join(u' '); } },
        { "skip", "GLOB", "never follow links whose URL matches GLOB; wins over --follow", true,
            [](CrawlRule& r, const QString& v) { return addPatterns(r.skip, v); },
            [](const CrawlRule& r) { return r.skip.join(u' '); } },
        { "sitemap", "", "seed each site's crawl from its sitemaps (robots.txt, else /sitemap.xml)", false,
            [](CrawlRule& r, const QString& v) { return readFlag(v, &r.sitemap); },
            [](const CrawlRule& r) { return r.sitemap ? u"true"_s : u"false"_s; } },
        { "max_addresses", "K", "stop reading a site once K addresses came from it", false,
            [](CrawlRule& r, const QString& v) {
                return readCount(v, 0, std::numeric_limits<int>::max(), &r.maxAddressesPerSite);
            },
            [](const CrawlRule& r) { return QString::number(r.maxAddressesPerSite); } },
        { "max_run_addresses", "K", "ask no further page in the run once K addresses came", false,
            [](CrawlRule& r, const QString& v) {
                return readCount(v, 0, std::numeric_limits<int>::max(), &r.maxAddressesPerRun);
            },
            [](const CrawlRule& r) { return QString::number(r.maxAddressesPerRun); } },
    };
    return table;
}

const CrawlRule::Key* CrawlRule::key(const QString& name)
{
    for (const Key& k : keys()) {
        if (name == QLatin1String(k.name))
            return &k;
    }
    return nullptr;
}

CrawlRuleLoad CrawlRule::read(const IniSection* section)
{
    CrawlRuleLoad result;
    if (!section)
        return result;
    CrawlRule rule;
    for (const IniEntry& entry : section->entries) {
        const Key* k = key(entry.key);
        if (!k) {
            QStringList names;
            for (const Key& known : keys())
                names.append(QLatin1String(known.name));
            result.error = iniLineError(
                entry.line, u"[crawl]中不认识的键“%1”（可用的键：%2）"_s.arg(entry.key, names.join(u"、"_s)));
            return result;
        }
        // An empty value in the file is the default, as when the key is left out.
        if (entry.value.trimmed().isEmpty())
            continue;
        const QString wrong = k->set(rule, entry.value);
        if (!wrong.isEmpty()) {
            result.error = iniLineError(entry.line, u"%1：%2"_s.arg(entry.key, wrong));
            return result;
        }
    }
    result.rule = rule;
    return result;
}
