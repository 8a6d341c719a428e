#include "crawlurl.h"

#include "crawlrule.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Escapes in one case, unreserved characters unescaped: "%7e" and "%7E" and "~" are one URL.
QByteArray normaliseEscapes(const QByteArray& in)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                const char decoded = char(hi * 16 + lo);
                if (isUnreserved(decoded)) {
                    out += decoded;
                } else {
                    out += '%';
                    out += digits[hi];
                    out += digits[lo];
                }
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// RFC 3986's remove_dot_segments, on the escaped path.
QByteArray removeDotSegments(QByteArray in)
{
    QByteArray out;
    while (!in.isEmpty()) {
        if (in.startsWith("../")) {
            in.remove(0, 3);
        } else if (in.startsWith("./")) {
            in.remove(0, 2);
        } else if (in.startsWith("/./")) {
            in.remove(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.startsWith("/../") || in == "/..") {
            in = in == "/.." ? QByteArray("/") : in.mid(3);
            const qsizetype slash = out.lastIndexOf('/');
            out.truncate(slash < 0 ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            qsizetype next = in.indexOf('/', 1);
            if (next < 0)
                next = in.size();
            out += in.left(next);
            in.remove(0, next);
        }
    }
    return out;
}

} // namespace

namespace CrawlUrl {

QString normalise(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    const QString host = crawlHostKey(url.host());
    if (host.isEmpty())
        return {};
    QByteArray out = scheme.toLatin1() + "://";
    if (!url.userInfo().isEmpty())
        out += normaliseEscapes(url.userInfo(QUrl::FullyEncoded).toLatin1()) + '@';
    // An IPv6 literal keeps its brackets.
    out += host.contains(u':') ? '[' + host.toLatin1() + ']' : host.toLatin1();
    const int port = url.port();
    if (port >= 0 && !((scheme == u"http" && port == 80) || (scheme == u"https" && port == 443)))
        out += ':' + QByteArray::number(port);
    QByteArray path = removeDotSegments(normaliseEscapes(url.path(QUrl::FullyEncoded).toLatin1()));
    if (path.isEmpty())
        path = "/";
    out += path;
    if (url.hasQuery())
        out += '?' + normaliseEscapes(url.query(QUrl::FullyEncoded).toLatin1());
    return QString::fromLatin1(out);
}

QString normalise(const QString& url)
{
    return normalise(QUrl(url, QUrl::TolerantMode));
}

bool isBinaryLink(const QUrl& url)
{
    static const QSet<QString> suffixes = {
        // images
        u"jpg"_s,
        u"jpeg"_s,
        u"png"_s,
        u"gif"_s,
        u"webp"_s,
        u"svg"_s,
        u"ico"_s,
        u"bmp"_s,
        u"tif"_s,
        u"tiff"_s,
        u"avif"_s,
        u"heic"_s,
        u"psd"_s,
        // media
        u"mp3"_s,
        u"mp4"_s,
        u"m4a"_s,
        u"m4v"_s,
        u"avi"_s,
        u"mov"_s,
        u"wmv"_s,
        u"flv"_s,
        u"mkv"_s,
        u"webm"_s,
        u"ogg"_s,
        u"wav"_s,
        u"flac"_s,
        u"aac"_s,
        u"mpg"_s,
        u"mpeg"_s,
        u"3gp"_s,
        u"swf"_s,
        // fonts
        u"woff"_s,
        u"woff2"_s,
        u"ttf"_s,
        u"otf"_s,
        u"eot"_s,
        // archives and disk images
        u"zip"_s,
        u"rar"_s,
        u"7z"_s,
        u"gz"_s,
        u"tgz"_s,
        u"bz2"_s,
        u"xz"_s,
        u"tar"_s,
        u"zst"_s,
        u"iso"_s,
        u"img"_s,
        u"dmg"_s,
        // office documents and PDF
        u"pdf"_s,
        u"doc"_s,
        u"docx"_s,
        u"xls"_s,
        u"xlsx"_s,
        u"ppt"_s,
        u"pptx"_s,
        u"odt"_s,
        u"ods"_s,
        u"odp"_s,
        u"rtf"_s,
        u"wps"_s,
        u"et"_s,
        u"dps"_s,
        // executables and packages
        u"exe"_s,
        u"msi"_s,
        u"apk"_s,
        u"deb"_s,
        u"rpm"_s,
        u"bin"_s,
        u"dll"_s,
        u"jar"_s,
        u"ipa"_s,
        u"appimage"_s,
        // style and code
        u"css"_s,
        u"js"_s,
    };
    const QString path = url.path();
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return false;
    return suffixes.contains(path.mid(dot + 1).toLower());
}

} // namespace CrawlUrl
