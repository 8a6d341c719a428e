#include "pagescan.h"

#include "core/addressextract.h"
#include "core/fetchresult.h"
#include "core/pagereader.h"
#include "core/pagetext.h"
#include "core/textextract.h"
#include "crawl/pagelinks.h"

#include <limits>

namespace PageScan {

namespace {

    void appendFound(QList<EmailHit>& out, const QList<FoundAddress>& rows, const QString& title, const QString& url)
    {
        out.reserve(out.size() + rows.size());
        const EmailSourcePtr source = EmailHit::makeSource(title, url);
        for (const FoundAddress& row : rows)
            out.append(EmailHit::onPage(row.address, source, row.foundBy));
    }

    // Whether the answer holds a whole body to read: 2xx but 204 and 205 (no body by definition),
    // and not a 206 of a part only.
    bool readable(const FetchResult& result)
    {
        // The kind is tested as well because a Partial answer can carry a status, such as 200,
        // that passes the other tests.
        return result.completed && result.status >= 200 && result.status < 300 && result.status != 204
            && result.status != 205 && result.kind != FetchError::Partial;
    }

    // True for an empty piece too, so a trailing CR LF or two in a row add no row. A tab counts as
    // content.
    bool isOnlySpaces(QStringView piece)
    {
        for (const QChar c : piece) {
            if (c != u' ')
                return false;
        }
        return true;
    }

} // namespace

QString collectionTitle(const QString& pageText)
{
    const QString t = body(pageText, QStringLiteral("<title>[\\s\\S]*?/title>"), true);
    // A match text of 21 characters keeps 4, from index 7. Below 17 the length would be negative,
    // and mid() takes -1 as "up to the end", so a short text is returned whole.
    return t.size() >= 17 ? t.mid(7, t.size() - 17) : t;
}

QString siteTitle(const QString& pageText)
{
    const int p1 = FindTextPos(pageText, QStringLiteral("<title>"), 1);
    const int p2 = FindTextPos(pageText, QStringLiteral("</title>"), 0);
    if (p2 <= p1 || p1 < 1)
        return {};
    // The positions count from 1: in "<title>Shop</title>" at the start of a page p1 is 8 and p2
    // is 12, and mid(7, 4) gives "Shop".
    return pageText.mid(p1 - 1, p2 - p1);
}

void appendRows(QList<EmailHit>& out, const QString& addresses, const QString& title, const QString& url)
{
    if (addresses.isEmpty())
        return;
    const EmailSourcePtr source = EmailHit::makeSource(title, url);
    qsizetype from = 0;
    for (;;) {
        const qsizetype cut = addresses.indexOf(QLatin1String("\r\n"), from);
        const QStringView piece = QStringView(addresses).mid(from, (cut < 0 ? addresses.size() : cut) - from);
        if (!isOnlySpaces(piece))
            out.append(EmailHit::onPage(piece.toString(), source));
        if (cut < 0)
            break;
        from = cut + 2;
    }
}

Outcome collectionPage(const QString& pageText, const QString& url)
{
    Outcome out;
    const QString title = collectionTitle(pageText);
    // A malformed escape leaves the page as fetched.
    const std::optional<QString> unescaped = UnescapeUnicode(pageText);
    const std::optional<QString> addresses = ExtractEmails(unescaped ? *unescaped : pageText);
    if (addresses)
        appendRows(out.hits, *addresses, title, url);
    return out;
}

Outcome collectionFirstFetch(const FetchResult& result, const QString& url)
{
    const QString text = getHtmlText(result);
    const QString probe = RegExpTesthtml(text);
    // Just these two spellings ask for a refetch; a probe holding "Utf-8" is read from this fetch.
    if (probe.contains(QLatin1String("UTF-8")) || probe.contains(QLatin1String("utf-8"))) {
        Outcome out;
        out.wantsUtf8 = true;
        return out;
    }
    return collectionPage(text, url);
}

Outcome collectionSecondFetch(const FetchResult& result, const QString& url)
{
    return collectionPage(getHtmlNoCacheText(result, QStringLiteral("UTF-8")), url);
}

Outcome sitePage(const FetchResult& result, const QString& url)
{
    Outcome out;
    const QString text = getHtmlText(result);
    const QString title = siteTitle(text);
    const std::optional<QString> addresses = ExtractEmails(text);
    if (addresses)
        appendRows(out.hits, *addresses, title, url);
    return out;
}

bool mayTakeLong(const FetchResult& result)
{
    // An answer that is not readable is never slow, since the pipeline functions return before
    // reading it.
    return readable(result) && readingMayTakeLong(result.body);
}

Outcome collectionPipelinePage(
    const FetchResult& result, const QByteArray& contentType, const QString& url, bool scripts)
{
    Outcome out;
    if (!readable(result))
        return out;
    PageReadOptions options;
    options.unescapeJs = true;
    options.scripts = scripts;
    const PageReading page = readPage(result.body, contentType, options);
    out.charset = page.charset;
    out.scriptsFailed = page.scriptsFailed;
    appendFound(out.hits, page.rows, page.title, url);
    return out;
}

void addCrawlLinks(Outcome& out, const FetchResult& result, const QString& url)
{
    out.finalUrl = result.finalUrl.isEmpty() ? url : result.finalUrl;
    if (!readable(result) || PageLinks::headerSaysNofollow(result.robotsTag))
        return;
    out.links = PageLinks::extract(ContactPages::linkText(result.body).toUtf8(), QUrl(out.finalUrl)).links;
}

Outcome sitePipelinePage(
    const FetchResult& result, const QByteArray& contentType, const QString& url, bool findContacts, bool scripts)
{
    Outcome out;
    if (!readable(result))
        return out;
    PageReadOptions options;
    options.scripts = scripts;
    // Links are resolved against where the page was found after its redirects.
    const QUrl base(result.finalUrl.isEmpty() ? url : result.finalUrl);
    options.links = findContacts;
    options.base = base;
    const PageReading page = readPage(result.body, contentType, options);
    out.charset = page.charset;
    out.scriptsFailed = page.scriptsFailed;
    appendFound(out.hits, page.rows, page.title, url);
    if (findContacts)
        out.contacts = ContactPages::rank(page.links, base, std::numeric_limits<int>::max());
    return out;
}

} // namespace PageScan
