#include "filtersettings.h"

#include "inifile.h"
#include "publicsuffix.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

// Sites that hold no company's own address: search engines, encyclopedias, video, social networks,
// shops and news portals.
const char* const defaultSkipSites[] = { "baidu.com", "sogou.com", "so.com", "bing.com", "google.com", "google.cn",
    "yahoo.com", "wikipedia.org", "baike.com", "hudong.com", "youku.com", "iqiyi.com", "bilibili.com", "youtube.com",
    "douyin.com", "weibo.com", "qq.com", "zhihu.com", "douban.com", "facebook.com", "twitter.com", "x.com",
    "linkedin.com", "taobao.com", "tmall.com", "jd.com", "1688.com", "alibaba.com", "amazon.com", "pinduoduo.com",
    "sina.com.cn", "sohu.com", "163.com", "ifeng.com", "people.com.cn", "xinhuanet.com", "toutiao.com" };

const char* const defaultRoles[] = { "noreply", "no-reply", "postmaster", "abuse", "webmaster" };

QStringList listOf(const char* const* begin, const char* const* end)
{
    QStringList out;
    for (auto it = begin; it != end; ++it)
        out.append(QString::fromLatin1(*it));
    return out;
}

QStringList listValue(const QString& value)
{
    QStringList out;
    for (const QString& piece : value.split(u'|')) {
        const QString entry = piece.trimmed().toLower();
        if (!entry.isEmpty() && !out.contains(entry))
            out.append(entry);
    }
    return out;
}

bool isDomainName(const QString& entry)
{
    static const QRegularExpression name(QStringLiteral(
        "^[\\p{L}\\p{N}]([\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?(\\.[\\p{L}\\p{N}]([\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?)+$"));
    return name.match(entry).hasMatch();
}

bool isUnder(QStringView domain, const QString& entry)
{
    return domain.compare(entry, Qt::CaseInsensitive) == 0
        || (domain.size() > entry.size() && domain.at(domain.size() - entry.size() - 1) == u'.'
            && domain.right(entry.size()).compare(entry, Qt::CaseInsensitive) == 0);
}

const QString keySkip = QStringLiteral("skip_sites");
const QString keyKeep = QStringLiteral("keep_domains");
const QString keyDrop = QStringLiteral("drop_domains");
const QString keyRoles = QStringLiteral("role_addresses");

} // namespace

FilterSettings::FilterSettings()
    : skipSites(listOf(std::begin(defaultSkipSites), std::end(defaultSkipSites)))
    , roleAddresses(listOf(std::begin(defaultRoles), std::end(defaultRoles)))
{
}

QStringList FilterSettings::keyNames()
{
    return { keySkip, keyKeep, keyDrop, keyRoles };
}

QString FilterSettings::value(const QString& key) const
{
    if (key == keySkip)
        return skipSites.join(u'|');
    if (key == keyKeep)
        return keepDomains.join(u'|');
    if (key == keyDrop)
        return dropDomains.join(u'|');
    if (key == keyRoles)
        return roleAddresses.join(u'|');
    return {};
}

QString FilterSettings::set(const QString& key, const QString& value)
{
    const QStringList entries = listValue(value);
    if (key == keyRoles) {
        static const QRegularExpression local(QStringLiteral("^[a-z0-9!#$%&'*+/=?^_`{|}~.-]+$"));
        for (const QString& entry : entries) {
            if (!local.match(entry).hasMatch())
                return QStringLiteral("“%1”不是邮件地址@前面的部分").arg(entry);
        }
        roleAddresses = entries;
        return {};
    }
    for (const QString& entry : entries) {
        const bool address = key == keySkip && !QHostAddress(entry).isNull();
        if (!address && !isDomainName(entry))
            return QStringLiteral("“%1”不是域名（不带“http://”、端口和路径）").arg(entry);
    }
    if (key == keySkip)
        skipSites = entries;
    else if (key == keyKeep)
        keepDomains = entries;
    else if (key == keyDrop)
        dropDomains = entries;
    else
        return QStringLiteral("不认识的键");
    return {};
}

FilterSettingsLoad FilterSettings::read(const IniSection* section)
{
    FilterSettingsLoad result;
    if (!section)
        return result;
    FilterSettings settings;
    result.error = readIniKeys(*section, keyNames(),
        [&settings](const QString& key, const QString& value) { return settings.set(key, value); });
    if (!result.error.isEmpty())
        return result;
    result.settings = settings;
    return result;
}

QString FilterSettings::skippedBy(QStringView host) const
{
    if (skipSites.isEmpty() || host.isEmpty())
        return {};
    // A host without a registrable domain (an address, a bare name) is listed as itself.
    QString domain = registrableDomain(host);
    if (domain.isEmpty())
        domain = host.toString().toLower();
    for (const QString& entry : skipSites) {
        if (domain == entry)
            return entry;
    }
    return {};
}

QString FilterSettings::dropReason(QStringView address) const
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return {};
    const QStringView local = address.left(at);
    const QStringView domain = address.mid(at + 1);
    for (const QString& role : roleAddresses) {
        if (local.compare(role, Qt::CaseInsensitive) == 0)
            return QStringLiteral("职能地址");
    }
    for (const QString& entry : dropDomains) {
        if (isUnder(domain, entry))
            return QStringLiteral("去掉") + entry;
    }
    if (keepDomains.isEmpty())
        return {};
    for (const QString& entry : keepDomains) {
        if (isUnder(domain, entry))
            return {};
    }
    return QStringLiteral("不在保留的域名中");
}
