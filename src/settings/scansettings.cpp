#include "scansettings.h"

#include "base/inifile.h"

#include <QFile>
#include <QUrl>

namespace {

// Empty when `value` is a whole number from `min` to `max` (then in `out`), else what is wrong.
QString readNumber(const QString& value, int min, int max, int* out)
{
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        return QStringLiteral("应为%1到%2之间的整数，而不是“%3”").arg(min).arg(max).arg(value);
    *out = v;
    return {};
}

QString readYesNo(const QString& value, bool* out)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes")) {
        *out = true;
        return {};
    }
    if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("no")) {
        *out = false;
        return {};
    }
    return QStringLiteral("应为true或false，而不是“%1”").arg(value);
}

QString yesNo(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

QString readProxy(const QString& value, QString* out)
{
    const QString v = value.trimmed();
    if (v.isEmpty()) {
        out->clear();
        return {};
    }
    const QUrl url(v, QUrl::StrictMode);
    static const QStringList schemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks5"),
        QStringLiteral("socks5h") };
    if (!url.isValid() || !schemes.contains(url.scheme().toLower()) || url.host().isEmpty())
        return QStringLiteral("应为http://、https://、socks5://或socks5h://开头的代理地址（如http://127.0.0.1:8080），"
                              "而不是“%1”")
            .arg(value);
    *out = v;
    return {};
}

QString readAgent(const QString& value, QString* out)
{
    // A line break would end the request header and start another one.
    if (value.contains(u'\r') || value.contains(u'\n'))
        return QStringLiteral("不能包含换行");
    *out = value.trimmed();
    return {};
}

} // namespace

const QList<ScanSettings::Key>& ScanSettings::keys()
{
    static const QList<Key> table {
        { "parallel", "N", "requests in flight at once (default 16; 1 fetches one page at a time)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 1, 256, &s.parallel); },
            [](const ScanSettings& s) { return QString::number(s.parallel); } },
        { "per_host", "N", "requests at once to one host (default 8)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 1, 64, &s.fetch.perHost); },
            [](const ScanSettings& s) { return QString::number(s.fetch.perHost); } },
        { "fetch_threads", "N", "threads that fetch pages (default 0: one per processor, at most 4)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 0, 16, &s.fetch.threads); },
            [](const ScanSettings& s) { return QString::number(s.fetch.threads); } },
        { "delay_ms", "MS", "least time between two requests to one host (default 0)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 0, 10 * 60 * 1000, &s.fetch.delayMs); },
            [](const ScanSettings& s) { return QString::number(s.fetch.delayMs); } },
        { "timeout", "SECONDS", "time-out of one page fetch (default 30)",
            [](ScanSettings& s, const QString& v) {
                int seconds = 0;
                const QString wrong = readNumber(v, 1, 24 * 3600, &seconds);
                if (wrong.isEmpty())
                    s.fetch.limits.timeoutMs = seconds * 1000;
                return wrong;
            },
            [](const ScanSettings& s) { return QString::number(s.fetch.limits.timeoutMs / 1000); } },
        { "max_page_mb", "MB", "the most read of one page (default 32; --literal fails a larger one)",
            [](ScanSettings& s, const QString& v) {
                int mb = 0;
                const QString wrong = readNumber(v, 1, 1024, &mb);
                if (wrong.isEmpty())
                    s.fetch.limits.maxBodyBytes = qint64(mb) * 1024 * 1024;
                return wrong;
            },
            [](const ScanSettings& s) { return QString::number(s.fetch.limits.maxBodyBytes / (1024 * 1024)); } },
        { "retries", "N", "further tries of a page answered 429 or 503 (default 2)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 0, 10, &s.fetch.retries); },
            [](const ScanSettings& s) { return QString::number(s.fetch.retries); } },
        { "proxy", "URL", "http://, https://, socks5:// or socks5h:// proxy (default: the proxy variables)",
            [](ScanSettings& s, const QString& v) { return readProxy(v, &s.fetch.proxy); },
            [](const ScanSettings& s) { return s.fetch.proxy; } },
        { "user_agent", "TEXT", "the User-Agent header (default names Qelvo and its version)",
            [](ScanSettings& s, const QString& v) { return readAgent(v, &s.fetch.userAgent); },
            [](const ScanSettings& s) { return s.fetch.userAgent; } },
        { "literal", "", "read every page exactly as Qelvo 1.0 read pages",
            [](ScanSettings& s, const QString& v) { return readYesNo(v, &s.literal); },
            [](const ScanSettings& s) { return yesNo(s.literal); } },
        { "contacts", "N", "contact pages followed per site in the site run (default 3; 0: none)",
            [](ScanSettings& s, const QString& v) { return readNumber(v, 0, 20, &s.contacts); },
            [](const ScanSettings& s) { return QString::number(s.contacts); } },
        { "ignore_robots", "", "fetch contact pages whatever robots.txt says",
            [](ScanSettings& s, const QString& v) { return readYesNo(v, &s.ignoreRobots); },
            [](const ScanSettings& s) { return yesNo(s.ignoreRobots); } },
        { "scripts", "", "do not run the pages' inline scripts (by default they run, in a sandbox)",
            [](ScanSettings& s, const QString& v) { return readYesNo(v, &s.scripts); },
            [](const ScanSettings& s) { return yesNo(s.scripts); } },
    };
    return table;
}

const ScanSettings::Key* ScanSettings::key(const QString& name)
{
    for (const Key& k : keys()) {
        if (name == QLatin1String(k.name))
            return &k;
    }
    return nullptr;
}

bool ScanSettings::operator==(const ScanSettings& other) const
{
    for (const Key& k : keys()) {
        if (k.get(*this) != k.get(other))
            return false;
    }
    return fetch.limits.maxBodyBytes == other.fetch.limits.maxBodyBytes
        && fetch.limits.maxRedirects == other.fetch.limits.maxRedirects;
}

ScanSettingsLoad ScanSettings::read(const IniSection* section)
{
    ScanSettingsLoad result;
    if (!section)
        return result;
    ScanSettings settings;
    QStringList names;
    for (const Key& known : keys())
        names.append(QLatin1String(known.name));
    result.error = readIniKeys(*section, names,
        [&settings](const QString& name, const QString& value) { return key(name)->set(settings, value); });
    if (!result.error.isEmpty())
        return result;
    result.settings = settings;
    return result;
}
