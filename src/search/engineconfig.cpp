#include "engineconfig.h"

#include "core/htmldocument.h"
#include "core/inifile.h"
#include "resultparser.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace {

// Every host and numeric address of the public engines stands here and nowhere else.
const QString baiduHost = QStringLiteral("www.baidu.com");
const QString baiduCacheHost = QStringLiteral("cache.baidu.com");
const QString googleHost = QStringLiteral("www.google.cn");
const QString googleNewsHost = QStringLiteral("news.google.cn");
const QString googleAddress = QStringLiteral("203.208.37.104");
const QString yahooSearchHost = QStringLiteral("www.yahoo.cn");
const QString yahooSecondHost = QStringLiteral("search.cn.yahoo.com");
const QString yahooInternationalHost = QStringLiteral("www.yahoo.com");
const QString yahooPortalHost = QStringLiteral("cn.yahoo.com");
const QString yahooAddress = QStringLiteral("202.165.102.205");
const QString sogouHost = QStringLiteral("www.sogou.com");
const QString sogouAdClickHost = QStringLiteral("cpc.sogou.com");
const QString so360Host = QStringLiteral("www.so.com");
const QString bingHost = QStringLiteral("www.bing.com");

// XPath's way of testing one class among several: contains(@class, 'rb') would also take "verbose".
QString hasClass(const QString& name)
{
    // The attribute and the name are both padded with spaces: "res rb" becomes " res rb ", which
    // contains " rb ", while " verbose " doesn't. normalize-space turns tabs and line breaks
    // between classes into single spaces first. The name lands inside single quotes, so it must
    // not contain one.
    return QStringLiteral("contains(concat(' ', normalize-space(@class), ' '), ' %1 ')").arg(name);
}

// The current interfaces of the public engines, as their pages are today. Every fact about an engine's
// result pages stands here and nowhere else; qelvo.ini overrides any of them.
CurrentInterface currentDefaults(int engine)
{
    // Fields that a case below doesn't set keep the defaults of CurrentInterface.
    CurrentInterface c;
    c.scheme = QStringLiteral("https");
    switch (engine) {
    case EngineConfig::baidu:
        c.urlTemplate = QStringLiteral("/s?wd=[keyword]&rn=10&pn=[offset]&tn=json");
        // The "[]" at the end marks a JSON path, so the url below is a key path within one entry,
        // not an XPath.
        c.results = QStringLiteral("feed.entry[]");
        c.url = QStringLiteral("url");
        c.redirectLinks = QStringList { QStringLiteral("/link") };
        c.blockedHosts = QStringList { QStringLiteral("wappass.baidu.com") };
        c.blockedTexts = QStringList { QStringLiteral("百度安全验证") };
        break;
    case EngineConfig::sogou:
        c.urlTemplate = QStringLiteral("/web?query=[keyword]&page=[page]");
        c.results
            = QStringLiteral("//div[%1 or %2]").arg(hasClass(QStringLiteral("vrwrap")), hasClass(QStringLiteral("rb")));
        // The leading dot ties the search to one result block; "//h3" would start from the
        // document root for each of them.
        c.url = QStringLiteral(".//h3[%1 or %2]/a")
                    .arg(hasClass(QStringLiteral("pt")), hasClass(QStringLiteral("vr-title")));
        c.redirectAttr = QStringLiteral("data-url");
        c.redirectLinks = QStringList { QStringLiteral("/link") };
        // The path is essential here: this is the engine's own search host, and an entry without a
        // path would make isBlockedTarget report every result page.
        c.blockedHosts = QStringList { QStringLiteral("www.sogou.com/antispider") };
        break;
    case EngineConfig::so360:
        c.urlTemplate = QStringLiteral("/s?q=[keyword]&pn=[page]");
        c.results = QStringLiteral("//li[%1]").arg(hasClass(QStringLiteral("res-list")));
        c.url = QStringLiteral(".//h3[%1]/a").arg(hasClass(QStringLiteral("res-title")));
        c.redirectAttr = QStringLiteral("data-mdurl");
        c.redirectLinks = QStringList { QStringLiteral("/link") };
        break;
    case EngineConfig::bing:
        // This template counts results, not pages: pageUrl gives 1, 11 and 21 for the first three
        // pages.
        c.urlTemplate = QStringLiteral("/search?q=[keyword]&first=[first]");
        c.results = QStringLiteral("//li[%1]").arg(hasClass(QStringLiteral("b_algo")));
        c.url = QStringLiteral(".//h2/a");
        c.redirectDecode = RedirectDecode::BingA1;
        c.redirectLinks = QStringList { QStringLiteral("/ck/a") };
        break;
    // The cases above must match hasCurrent. An engine accepted there without a case here would
    // start with a bare CurrentInterface.
    default:
        return {};
    }
    return c;
}

QString excludedText(const QStringList& hosts)
{
    QStringList prefixes;
    for (const QString& host : hosts)
        prefixes.append(QStringLiteral("http://") + host);
    return prefixes.join(u'|');
}

bool isValidHost(const QString& host)
{
    // Accepts names and IPv4 addresses with an optional port, such as "example.com:8080". A
    // scheme, a slash or an IPv6 address in brackets doesn't match, nor does a colon without
    // digits.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = pattern.match(host);
    if (!m.hasMatch())
        return false;
    if (m.hasCaptured(1)) {
        // The pattern limits the length of the port, not its value: "a.com:70000" and "a.com:0"
        // get this far and are refused here.
        const int port = m.captured(1).toInt();
        return port >= 1 && port <= 65535;
    }
    return true;
}

// The upper limit for both delay keys: 600000 ms, ten minutes.
constexpr int maxDelayMs = 10 * 60 * 1000;

// "host" must stay first, because keysOf drops the first entry to avoid listing it twice.
const QStringList& classicKeys()
{
    static const QStringList keys { QStringLiteral("host"), QStringLiteral("excluded"), QStringLiteral("start_marker"),
        QStringLiteral("end_marker") };
    return keys;
}

// Must agree with the branches of setCurrentKey. A key missing here doesn't reach that function
// from read; a key listed here without a branch there would be accepted and ignored, since the
// function ends by reporting no problem.
const QStringList& currentKeys()
{
    static const QStringList keys { QStringLiteral("interface"), QStringLiteral("scheme"),
        QStringLiteral("url_template"), QStringLiteral("results"), QStringLiteral("url"),
        QStringLiteral("redirect_attr"), QStringLiteral("redirect_decode"), QStringLiteral("redirect_links"),
        QStringLiteral("blocked_hosts"), QStringLiteral("blocked_texts"), QStringLiteral("delay_ms_min"),
        QStringLiteral("delay_ms_max") };
    return keys;
}

// Lists the keys a section accepts, for the error messages. [google] gets "host" and the classic
// keys, [bing] "host" and the current ones, [baidu] all of them.
QStringList keysOf(int engine)
{
    QStringList keys { QStringLiteral("host") };
    if (EngineConfig::hasClassic(engine))
        keys += classicKeys().mid(1);
    if (EngineConfig::hasCurrent(engine))
        keys += currentKeys();
    return keys;
}

// Splits at "|", trims the pieces and drops empty ones: " /link | | url= " gives "/link" and
// "url=". An empty value gives an empty list, which is how a file can clear a built-in list.
QStringList listValue(const QString& value)
{
    QStringList out;
    for (const QString& piece : value.split(u'|')) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty())
            out.append(entry);
    }
    return out;
}

bool isValidBlockedHost(const QString& entry)
{
    // A lone "/" is refused because isBlockedTarget would match it against every page of the
    // engine's own site.
    if (entry.startsWith(u'/'))
        return entry.size() > 1;
    // Just the part before the first slash is checked as a host; the path is taken as written.
    const qsizetype slash = entry.indexOf(u'/');
    return isValidHost(slash < 0 ? entry : entry.left(slash));
}

std::optional<int> delayValue(const QString& value)
{
    // Seven digits at most keep toInt from overflowing, and larger values such as 9999999 fail the
    // limit below. Signs, blanks and an empty value don't match. The optional keeps a refused
    // value apart from a valid delay of 0.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,7}$"));
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int ms = value.toInt();
    if (ms > maxDelayMs)
        return std::nullopt;
    return ms;
}

// Checks one key of the current interface and stores it; returns the problem, empty when none.
QString setCurrentKey(
    CurrentInterface& c, SearchInterface& searchInterface, int engine, const QString& key, const QString& value)
{
    // Where a value has a check, it is stored after passing it, so a refused one leaves the
    // settings as they were.
    if (key == QLatin1String("interface")) {
        // The second test for "classic" is reached when the engine has no such interface, so that
        // [bing] is told this instead of that the word is unknown.
        if (value == QLatin1String("current"))
            searchInterface = SearchInterface::Current;
        else if (value == QLatin1String("classic") && EngineConfig::hasClassic(engine))
            searchInterface = SearchInterface::Classic;
        else if (value == QLatin1String("classic"))
            return QStringLiteral("[%1]没有classic接口，interface只能是current").arg(EngineConfig::sectionName(engine));
        else
            return QStringLiteral("interface“%1”应为current或classic").arg(value);
    } else if (key == QLatin1String("scheme")) {
        if (value != QLatin1String("https") && value != QLatin1String("http"))
            return QStringLiteral("scheme“%1”应为https或http").arg(value);
        c.scheme = value;
    } else if (key == QLatin1String("url_template")) {
        // searchUrl puts the template straight after the host, hence the leading slash. Without
        // one of the page placeholders, pageUrl would return the same URL for every page.
        if (!value.startsWith(u'/') || !value.contains(QLatin1String("[keyword]"))
            || !(value.contains(QLatin1String("[page]")) || value.contains(QLatin1String("[offset]"))
                || value.contains(QLatin1String("[first]"))))
            return QStringLiteral("url_template“%1”应以“/”开头，含有[keyword]，并含有[page]、[offset]或[first]之一")
                .arg(value);
        c.urlTemplate = value;
    } else if (key == QLatin1String("results")) {
        // The ending picks the check: "feed.entry[]" is tested as a JSON path, "//li" as an XPath.
        if (value.endsWith(QLatin1String("[]")) ? !ResultParser::isEntriesPath(value)
                                                : !HtmlDocument::isValidXPath(value))
            return QStringLiteral("results“%1”既不是以“[]”结尾的JSON路径，也不是有效的XPath").arg(value);
        c.results = value;
    } else if (key == QLatin1String("url")) {
        if (value.isEmpty())
            return QStringLiteral("url不能为空");
        c.url = value; // checked against the kind of `results` once the section is complete
    } else if (key == QLatin1String("redirect_attr")) {
        // An empty value passes, so a file can clear a built-in attribute such as "data-url".
        if (!value.isEmpty() && !ResultParser::isAttributeName(value))
            return QStringLiteral("redirect_attr“%1”不是有效的属性名").arg(value);
        c.redirectAttr = value;
    } else if (key == QLatin1String("redirect_decode")) {
        if (value == QLatin1String("none"))
            c.redirectDecode = RedirectDecode::None;
        else if (value == QLatin1String("a1"))
            c.redirectDecode = RedirectDecode::BingA1;
        else
            return QStringLiteral("redirect_decode“%1”应为none或a1").arg(value);
    } else if (key == QLatin1String("redirect_links")) {
        const QStringList entries = listValue(value);
        // One bad entry refuses the whole list; the built-in list is replaced, not extended.
        for (const QString& entry : entries) {
            if (!ResultParser::isRedirectForm(entry))
                return QStringLiteral("redirect_links中的“%1”应写成路径（如/link）或查询参数名加“=”（如url=）")
                    .arg(entry);
        }
        c.redirectLinks = entries;
    } else if (key == QLatin1String("blocked_hosts")) {
        const QStringList entries = listValue(value);
        for (const QString& entry : entries) {
            if (!isValidBlockedHost(entry))
                return QStringLiteral("blocked_hosts中的“%1”应写成“主机/路径”或“/路径”").arg(entry);
        }
        c.blockedHosts = entries;
    } else if (key == QLatin1String("blocked_texts")) {
        c.blockedTexts = listValue(value);
    } else if (key == QLatin1String("delay_ms_min") || key == QLatin1String("delay_ms_max")) {
        const std::optional<int> ms = delayValue(value);
        if (!ms)
            return QStringLiteral("%1“%2”应为0到%3之间的毫秒数").arg(key, value).arg(maxDelayMs);
        (key == QLatin1String("delay_ms_min") ? c.delayMsMin : c.delayMsMax) = *ms;
    }
    return {};
}

// What a section's keys only show together: the URL path fits the kind of `results`, the delays are in order.
QString checkCurrent(const CurrentInterface& c, int engine)
{
    const QString section = u'[' + EngineConfig::sectionName(engine) + u']';
    // This can't be tested key by key, as `results` and `url` may come in either order or one may
    // be left to its default. If [bing] sets just results to "data[]", the built-in ".//h2/a" is
    // now tested as a JSON key path.
    if (c.isJson() ? !ResultParser::isValuePath(c.url) : !HtmlDocument::isValidXPath(c.url))
        return QStringLiteral("%1节：url“%2”与results不配：JSON结果要用键路径（如url），HTML结果要用XPath")
            .arg(section, c.url);
    // Setting one delay can clash with the default of the other. Equal values are allowed and give
    // a fixed wait.
    if (c.delayMsMin > c.delayMsMax)
        return QStringLiteral("%1节：delay_ms_min（%2）大于delay_ms_max（%3）")
            .arg(section)
            .arg(c.delayMsMin)
            .arg(c.delayMsMax);
    return {};
}

} // namespace

// The position in the table is the engine's number, so the order must follow the engine constants.
// The number must lie between 0 and engineCount - 1, as it is used directly as the index.
QString EngineConfig::sectionName(int engine)
{
    static const char* const names[engineCount] = { "baidu", "google", "yahoo", "sogou", "360", "bing" };
    return QString::fromLatin1(names[engine]);
}

int EngineConfig::engineNamed(const QString& name)
{
    // The comparison is exact, case included: "Baidu" finds no engine.
    for (int e = 0; e < engineCount; ++e) {
        if (name == sectionName(e))
            return e;
    }
    return -1;
}

bool EngineConfig::hasClassic(int engine)
{
    // Relies on the numbering: the engines given classic settings in the constructor come before
    // so360. A new engine numbered below it would count as classic too.
    return engine >= 0 && engine < so360;
}

bool EngineConfig::hasCurrent(int engine)
{
    return engine == baidu || engine == sogou || engine == so360 || engine == bing;
}

EngineConfig::EngineConfig()
{
    // engine(e) gives a reference into this object, so the assignments fill the config under
    // construction.
    const auto classic
        = [this](int e, const QString& host, const QString& excluded, const QString& start, const QString& end) {
              EngineSettings& settings = engine(e);
              settings.host = host;
              settings.excluded = excluded;
              settings.startMarker = start;
              settings.endMarker = end;
          };
    classic(baidu, baiduHost, excludedText({ baiduCacheHost }), QStringLiteral("<DIV id=ScriptDiv></DIV>"),
        QStringLiteral("相关搜索"));
    classic(google, googleHost, excludedText({ googleAddress, googleNewsHost, googleHost }),
        QStringLiteral("<h2 class=hd>搜索结果</h2>"), QStringLiteral("相关搜索"));
    classic(yahoo, yahooSearchHost,
        excludedText({ yahooAddress, yahooSecondHost, yahooInternationalHost, yahooPortalHost }),
        QStringLiteral("<div class=\"sc10\" id=\"us\">"), QStringLiteral("<div id=\"page\">"));
    classic(sogou, sogouHost, excludedText({ sogouHost, sogouAdClickHost }), QStringLiteral("<!--a-->"),
        QStringLiteral("<!--z-->"));
    engine(so360).host = so360Host;
    engine(bing).host = bingHost;
    // baidu and sogou have both interfaces and start with the current one. Their classic settings
    // from above stay in place, so "interface = classic" has values to work with.
    for (int e = 0; e < engineCount; ++e) {
        if (hasCurrent(e)) {
            engine(e).searchInterface = SearchInterface::Current;
            engine(e).current = currentDefaults(e);
        }
    }
}

QStringList EngineConfig::sectionNames()
{
    QStringList names;
    for (int e = 0; e < engineCount; ++e)
        names.append(sectionName(e));
    return names;
}

EngineConfigLoad EngineConfig::read(const IniSections& file)
{
    EngineConfigLoad failed;
    EngineConfig config;
    for (const IniSection& ini : file.sections) {
        const int section = engineNamed(ini.name);
        if (section < 0)
            continue;
        EngineSettings& settings = config.engine(section);
        failed.error = readIniEntries(ini, [&](const IniEntry& entry) {
            const QString& key = entry.key;
            const QString& value = entry.value;
            if (key == QLatin1String("host")) {
                if (!isValidHost(value))
                    return QStringLiteral("host“%1”不是有效的主机名（可带“:端口”，不带“http://”和路径）").arg(value);
                settings.host = value;
            } else if (classicKeys().contains(key) && !hasClassic(section)) {
                return QStringLiteral("[%1]没有classic接口，不能设置“%2”（可用的键：%3）")
                    .arg(sectionName(section), key, keysOf(section).join(QStringLiteral("、")));
            } else if (currentKeys().contains(key) && !hasCurrent(section)) {
                return QStringLiteral("[%1]没有current接口，不能设置“%2”（可用的键：%3）")
                    .arg(sectionName(section), key, keysOf(section).join(QStringLiteral("、")));
            } else if (currentKeys().contains(key)) {
                return setCurrentKey(settings.current, settings.searchInterface, section, key, value);
            } else if (key == QLatin1String("excluded")) {
                settings.excluded = value;
            } else if (key == QLatin1String("start_marker")) {
                settings.startMarker = value;
            } else if (key == QLatin1String("end_marker")) {
                settings.endMarker = value;
            } else {
                return iniUnknownKey(key, keysOf(section));
            }
            return QString();
        });
        if (!failed.error.isEmpty())
            return failed;
    }
    for (int e = 0; e < engineCount; ++e) {
        if (!hasCurrent(e))
            continue;
        const QString problem = checkCurrent(config.engine(e).current, e);
        if (!problem.isEmpty()) {
            failed.error = problem;
            return failed;
        }
    }
    EngineConfigLoad result;
    result.config = config;
    return result;
}
