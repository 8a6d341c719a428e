#include "contactpages.h"

#include "base/publicsuffix.h"
#include "charset/bytestotext.h"
#include "fetch/fetchresult.h"
#include "page/htmldocument.h"

#include <QHash>
#include <QStringDecoder>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Link texts longer than this are sentences in an article, not entries of a menu.
constexpr qsizetype kMaxLabelLength = 40;

// A link to one of these is no page to read addresses from.
const QStringList& fileSuffixes()
{
    // Lower case with the dot, as they are compared with the end of a lower-cased path.
    static const QStringList suffixes = { u".jpg"_s, u".jpeg"_s, u".png"_s, u".gif"_s, u".webp"_s, u".svg"_s, u".ico"_s,
        u".bmp"_s, u".pdf"_s, u".zip"_s, u".rar"_s, u".7z"_s, u".gz"_s, u".exe"_s, u".apk"_s, u".dmg"_s, u".msi"_s,
        u".doc"_s, u".docx"_s, u".xls"_s, u".xlsx"_s, u".ppt"_s, u".pptx"_s, u".mp3"_s, u".mp4"_s, u".avi"_s, u".mov"_s,
        u".css"_s, u".js"_s };
    return suffixes;
}

// ASCII only, so a Chinese character before a Latin keyword counts as a word boundary.
bool isWordChar(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// Whether `keyword` occurs in `haystack` (both lower case). A Latin keyword must begin a word, so
// that "team" does not find "steam"; it may run on ("contactus", "kontakte").
bool containsKeyword(const QString& haystack, const QString& keyword)
{
    if (keyword.isEmpty())
        return false;
    const bool latin = isWordChar(keyword.front());
    // A hit inside a word does not end the search: in "steam team" the one at 1 follows "s" and is
    // passed over, the one at 6 follows a space and counts.
    for (qsizetype at = haystack.indexOf(keyword); at >= 0; at = haystack.indexOf(keyword, at + 1)) {
        if (!latin || at == 0 || !isWordChar(haystack[at - 1]))
            return true;
    }
    return false;
}

// A text of more than 40 characters after trimming becomes empty, which no keyword matches; the
// link can still score by its other fields.
QString label(const QString& text)
{
    const QString simple = text.simplified();
    return simple.size() <= kMaxLabelLength ? simple.toLower() : QString();
}

// One spelling per host: "Example.com." becomes "example.com", and an international name takes its
// "xn--" form. A host that cannot be converted keeps its lower-case form.
QString hostForm(const QString& host)
{
    QString h = host.toLower();
    while (h.endsWith(u'.'))
        h.chop(1);
    const QString ace = QString::fromLatin1(QUrl::toAce(h));
    return ace.isEmpty() ? h : ace;
}

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

namespace ContactPages {

// The position is the weight, and the first hit decides the score, so a longer phrase must stand
// before the shorter one it contains.
QStringList defaultKeywords()
{
    // A Latin word also finds the words it begins ("contact" finds "contacto" and "contactus").
    return {
        u"联系我们"_s,
        u"聯絡我們"_s,
        u"聯繫我們"_s,
        u"联系方式"_s,
        u"contact"_s,
        u"联系"_s,
        u"聯絡"_s,
        u"聯繫"_s,
        u"impressum"_s,
        u"imprint"_s,
        u"kontakt"_s,
        u"contatti"_s,
        u"お問い合わせ"_s,
        u"客服"_s,
        u"客户服务"_s,
        u"关于我们"_s,
        u"關於我們"_s,
        u"公司简介"_s,
        u"公司介绍"_s,
        u"about"_s,
        u"关于"_s,
        u"關於"_s,
        u"team"_s,
        u"团队"_s,
    };
}

QString normaliseUrl(const QUrl& url)
{
    QUrl u = url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    u.setScheme(u.scheme().toLower());
    u.setHost(u.host().toLower());
    if ((u.scheme() == u"http" && u.port() == 80) || (u.scheme() == u"https" && u.port() == 443))
        u.setPort(-1);
    if (u.path().isEmpty())
        u.setPath(u"/"_s);
    return u.toString(QUrl::FullyEncoded);
}

QString normaliseUrl(const QString& url)
{
    return normaliseUrl(QUrl(url, QUrl::TolerantMode));
}

bool sameSite(const QString& hostA, const QString& hostB)
{
    const QString a = hostForm(hostA);
    const QString b = hostForm(hostB);
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    const QString domain = registrableDomain(a);
    // Without the empty test, two unrelated hosts that have no registrable domain would match
    // through their empty strings.
    return !domain.isEmpty() && domain == registrableDomain(b);
}

bool stayedOnSite(const QString& requestedUrl, const QString& finalUrl)
{
    if (finalUrl.isEmpty())
        return true;
    const QUrl requested(requestedUrl, QUrl::TolerantMode);
    const QUrl final(finalUrl, QUrl::TolerantMode);
    // A move from http to https or to another subdomain passes; a final URL with another scheme or
    // no host does not.
    return isWebUrl(final) && sameSite(requested.host(), final.host());
}

} // namespace ContactPages

namespace {

// ContactPages::score with the keywords already in lower case.
int scoreLowered(const HtmlLink& link, const QStringList& keywords)
{
    // In order of weight. The path and query are decoded so that a percent-encoded Chinese keyword
    // is found too.
    const QString fields[] = {
        label(link.text),
        label(link.title),
        (link.url.path(QUrl::FullyDecoded)
            + (link.url.hasQuery() ? u'?' + link.url.query(QUrl::FullyDecoded) : QString()))
            .toLower(),
    };
    const int count = int(keywords.size());
    // Keywords outrank fields, as a step of 4 is more than the 1 to 3 a field adds. With the 24
    // default words, "contact" (k = 4) gives 83 in the text and 81 in the path, while "about" (k =
    // 19) gives only 23 in the text.
    for (int k = 0; k < count; ++k) {
        for (int f = 0; f < 3; ++f) {
            if (containsKeyword(fields[f], keywords[k]))
                return (count - k) * 4 + (3 - f);
        }
    }
    return 0;
}

QStringList lowered(const QStringList& keywords)
{
    QStringList out;
    out.reserve(keywords.size());
    for (const QString& k : keywords)
        out.append(k.toLower());
    return out;
}

} // namespace

namespace ContactPages {

int score(const HtmlLink& link, const QStringList& keywords)
{
    return scoreLowered(link, lowered(keywords));
}

QList<ContactLink> rank(const QList<HtmlLink>& links, const QUrl& pageUrl, int limit, const QStringList& keywords)
{
    if (limit <= 0)
        return {};
    const QString self = normaliseUrl(pageUrl);
    const QStringList words = lowered(keywords);
    QList<ContactLink> found;
    QHash<QString, qsizetype> seen;
    // Most links of a page are no contact links: the keyword test comes first, as the site and
    // URL forms cost more.
    for (const HtmlLink& link : links) {
        if (!isWebUrl(link.url))
            continue;
        const int s = scoreLowered(link, words);
        if (s == 0 || !sameSite(pageUrl.host(), link.url.host()))
            continue;
        // The path alone is tested, so "/contact?file=a.pdf" is kept.
        const QString path = link.url.path().toLower();
        if (std::any_of(fileSuffixes().cbegin(), fileSuffixes().cend(),
                [&](const QString& suffix) { return path.endsWith(suffix); }))
            continue;
        const QString url = normaliseUrl(link.url);
        if (url == self)
            continue;
        // A repeated URL keeps its first place in the list, which settles ties, but takes the
        // score and texts of its strongest link. The stored indices hold because the list only
        // grows until the sort.
        if (const auto it = seen.constFind(url); it != seen.cend()) {
            ContactLink& earlier = found[*it];
            if (s > earlier.score)
                earlier = { url, link.text.simplified(), link.title.simplified(), s };
            continue;
        }
        seen.insert(url, found.size());
        found.append({ url, link.text.simplified(), link.title.simplified(), s });
    }
    // Stable, to keep document order among equal scores, and done before the cut so that a strong
    // link at the foot of the page is not lost.
    std::stable_sort(
        found.begin(), found.end(), [](const ContactLink& a, const ContactLink& b) { return a.score > b.score; });
    if (found.size() > limit)
        found.resize(limit);
    return found;
}

QList<ContactLink> find(const QString& pageText, const QUrl& pageUrl, int limit, const QStringList& keywords)
{
    if (limit <= 0)
        return {};
    return rank(HtmlDocument(pageText).links(pageUrl), pageUrl, limit, keywords);
}

QList<ContactLink> find(const FetchResult& sitePage, int limit, const QStringList& keywords)
{
    if (limit <= 0)
        return {};
    // The address after redirects decides which links are on the same site and which one is the
    // page itself.
    const QUrl pageUrl(sitePage.finalUrl.isEmpty() ? sitePage.url : sitePage.finalUrl, QUrl::TolerantMode);
    return find(linkText(sitePage.body), pageUrl, limit, keywords);
}

QString linkText(const QByteArray& body)
{
    // Stateless makes a sequence cut off at the end of the body an error instead of leaving it
    // pending. UTF-8 is tried first because GB18030 text rarely passes as valid UTF-8, while the
    // reverse is common.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    // If this decoding fails as well, the UTF-8 reading with its replacement characters is used,
    // so ASCII keywords can still be found.
    return BytesToText(body, u"GB18030"_s).value_or(text);
}

} // namespace ContactPages
