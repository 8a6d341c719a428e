#include "engineconfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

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

QString excludedText(const QStringList& hosts)
{
    QStringList prefixes;
    for (const QString& host : hosts)
        prefixes.append(QStringLiteral("http://") + host);
    return prefixes.join(u'|');
}

bool isValidHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch m = pattern.match(host);
    if (!m.hasMatch())
        return false;
    if (m.hasCaptured(1)) {
        const int port = m.captured(1).toInt();
        return port >= 1 && port <= 65535;
    }
    return true;
}

QString lineError(int line, const QString& what)
{
    return QStringLiteral("第%1行：%2").arg(line).arg(what);
}

} // namespace

QString EngineConfig::sectionName(int engine)
{
    static const char* const names[engineCount] = { "baidu", "google", "yahoo", "sogou" };
    return QString::fromLatin1(names[engine]);
}

EngineConfig::EngineConfig()
{
    m_engines[0] = { baiduHost, excludedText({ baiduCacheHost }), QStringLiteral("<DIV id=ScriptDiv></DIV>"),
        QStringLiteral("相关搜索") };
    m_engines[1] = { googleHost, excludedText({ googleAddress, googleNewsHost, googleHost }),
        QStringLiteral("<h2 class=hd>搜索结果</h2>"), QStringLiteral("相关搜索") };
    m_engines[2]
        = { yahooSearchHost, excludedText({ yahooAddress, yahooSecondHost, yahooInternationalHost, yahooPortalHost }),
              QStringLiteral("<div class=\"sc10\" id=\"us\">"), QStringLiteral("<div id=\"page\">") };
    m_engines[3] = { sogouHost, excludedText({ sogouHost, sogouAdClickHost }), QStringLiteral("<!--a-->"),
        QStringLiteral("<!--z-->") };
}

EngineConfigLoad EngineConfig::load(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        EngineConfigLoad result;
        result.fileFound = true;
        result.error = QStringLiteral("无法读取文件（%1）").arg(file.errorString());
        return result;
    }
    EngineConfigLoad result = parse(file.readAll());
    result.fileFound = true;
    return result;
}

EngineConfigLoad EngineConfig::parse(const QByteArray& bytes)
{
    EngineConfigLoad failed;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError()) {
        failed.error = QStringLiteral("文件不是有效的UTF-8文本");
        return failed;
    }

    EngineConfig config;
    int section = -1;
    // Which keys each section has set already: a key given twice is a mistake worth reporting.
    std::array<QStringList, engineCount> seen;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                failed.error = lineError(lineNo, QStringLiteral("节名缺少“]”"));
                return failed;
            }
            const QString name = line.mid(1, line.size() - 2).trimmed();
            section = -1;
            for (int e = 0; e < engineCount; ++e)
                if (name == sectionName(e))
                    section = e;
            if (section < 0) {
                failed.error = lineError(lineNo,
                    QStringLiteral("不认识的节“[%1]”（可用的节：[baidu]、[google]、[yahoo]、[sogou]）").arg(name));
                return failed;
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            failed.error = lineError(lineNo, QStringLiteral("缺少“=”，应写成“键 = 值”"));
            return failed;
        }
        if (section < 0) {
            failed.error = lineError(lineNo, QStringLiteral("键必须写在[baidu]、[google]、[yahoo]或[sogou]节之下"));
            return failed;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        EngineSettings& settings = config.engine(section);
        if (seen[static_cast<size_t>(section)].contains(key)) {
            failed.error = lineError(lineNo, QStringLiteral("键“%1”在[%2]节中重复").arg(key, sectionName(section)));
            return failed;
        }
        seen[static_cast<size_t>(section)].append(key);
        if (key == QLatin1String("host")) {
            if (!isValidHost(value)) {
                failed.error = lineError(
                    lineNo, QStringLiteral("host“%1”不是有效的主机名（可带“:端口”，不带“http://”和路径）").arg(value));
                return failed;
            }
            settings.host = value;
        } else if (key == QLatin1String("excluded")) {
            settings.excluded = value;
        } else if (key == QLatin1String("start_marker")) {
            settings.startMarker = value;
        } else if (key == QLatin1String("end_marker")) {
            settings.endMarker = value;
        } else {
            failed.error = lineError(lineNo,
                QStringLiteral("不认识的键“%1”（可用的键：host、excluded、start_marker、end_marker）").arg(key));
            return failed;
        }
    }
    EngineConfigLoad result;
    result.config = config;
    return result;
}
