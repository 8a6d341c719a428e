#include "sitemap.h"

#include "core/bodyinflater.h"

#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

bool isWebUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

SitemapFile invalid(const QString& why)
{
    SitemapFile file;
    file.error = why;
    return file;
}

void addUrl(SitemapFile& file, const QString& url)
{
    if (file.urls.size() < SitemapFile::maxUrls)
        file.urls.append(url);
    else
        ++file.dropped;
}

SitemapFile parseText(const QByteArray& body)
{
    SitemapFile file;
    file.kind = SitemapFile::Kind::Pages;
    for (const QByteArray& raw : body.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (!isWebUrl(line))
            return invalid(u"neither XML nor a list of URLs"_s);
        addUrl(file, line);
    }
    return file;
}

SitemapFile parseXml(const QByteArray& body)
{
    SitemapFile file;
    QXmlStreamReader xml(body);
    // Entities a document declares itself are never needed here: a document that uses them is
    // not read past them (nor is it expanded into more than the file holds).
    xml.setEntityExpansionLimit(0);
    int depth = 0;
    bool inEntry = false; // inside a `url` or `sitemap` element, one below the root
    bool inLoc = false;
    QString loc;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QStringView name = xml.name();
            if (depth == 1) {
                if (name == u"urlset")
                    file.kind = SitemapFile::Kind::Pages;
                else if (name == u"sitemapindex")
                    file.kind = SitemapFile::Kind::Index;
                else
                    return invalid(u"the root element <%1> is no sitemap"_s.arg(name));
            } else if (depth == 2) {
                inEntry = name == (file.kind == SitemapFile::Kind::Index ? u"sitemap" : u"url");
            } else if (depth == 3 && inEntry && name == u"loc") {
                inLoc = true;
                loc.clear();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inLoc && loc.size() < 8192)
                loc += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 3 && inLoc) {
                inLoc = false;
                const QString url = loc.trimmed();
                if (isWebUrl(url))
                    addUrl(file, url);
            }
            if (depth == 2)
                inEntry = false;
            --depth;
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        const QString why = u"not well-formed XML (line %1: %2)"_s.arg(xml.lineNumber()).arg(xml.errorString());
        if (file.kind == SitemapFile::Kind::Invalid)
            return invalid(why);
        // What came before the fault is kept, as a browser would show it.
        file.error = why;
    }
    if (file.kind == SitemapFile::Kind::Invalid)
        return invalid(u"empty"_s);
    return file;
}

} // namespace

SitemapFile SitemapFile::parse(const QByteArray& body)
{
    if (body.size() > maxBytes)
        return invalid(u"larger than %1 bytes"_s.arg(maxBytes));
    QByteArray plain = body;
    QString cut;
    if (body.startsWith("\x1f\x8b")) {
        BodyInflater inflater(BodyInflater::Coding::Gzip);
        plain.clear();
        switch (inflater.feed(body, plain, maxBytes)) {
        case BodyInflater::Result::Ok:
            if (!inflater.atEnd())
                cut = u"the gzip stream ends early"_s;
            break;
        case BodyInflater::Result::OverLimit:
            return invalid(u"inflates to more than %1 bytes"_s.arg(maxBytes));
        case BodyInflater::Result::Corrupt:
            return invalid(u"not a valid gzip stream"_s);
        }
    }
    if (plain.isEmpty() && !cut.isEmpty())
        return invalid(cut);
    qsizetype at = 0;
    if (plain.startsWith("\xEF\xBB\xBF"))
        at = 3;
    while (at < plain.size() && (plain[at] == ' ' || plain[at] == '\t' || plain[at] == '\r' || plain[at] == '\n'))
        ++at;
    if (at == plain.size())
        return invalid(u"empty"_s);
    SitemapFile file = plain[at] == '<' ? parseXml(plain) : parseText(plain);
    if (file.kind != Kind::Invalid && file.error.isEmpty()) {
        if (!cut.isEmpty())
            file.error = cut;
        else if (file.dropped)
            file.error = u"%1 URLs past the first %2 left out"_s.arg(file.dropped).arg(maxUrls);
    }
    return file;
}

QStringList robotsSitemaps(const QByteArray& robotsTxt)
{
    QStringList result;
    QSet<QString> seen;
    for (QByteArray line : robotsTxt.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "sitemap")
            continue;
        const QString url = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (isWebUrl(url) && !seen.contains(url)) {
            seen.insert(url);
            result.append(url);
        }
    }
    return result;
}
