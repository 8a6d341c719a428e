#include "pagereader.h"

#include "addresskey.h"
#include "byteaddresses.h"
#include "pagetext.h"
#include "pagetitle.h"
#include "scriptsandbox.h"

#include <QSet>

namespace {

// The addresses the page's scripts write, those the page does not show already, each once. False
// when the scripts could not be run (their worker died or did not answer).
bool appendScriptRows(const DecodedPage& page, const QByteArray& body, QList<FoundAddress>& rows)
{
    // The byte test spares pages without any sign the search for their scripts; UTF-16 bytes
    // hold no ASCII sign.
    if (!page.charset.startsWith(u"UTF-16") && !ScriptSandbox::mayHaveSigns(body))
        return true;
    const QList<QStringView> scripts = ScriptSandbox::scriptsToRun(page.text);
    if (scripts.isEmpty())
        return true;
    const std::optional<ScriptSandbox::Result> written = ScriptSandbox::runPageScripts(scripts);
    if (!written)
        return false;
    QSet<QString> seen;
    for (const FoundAddress& row : std::as_const(rows))
        seen.insert(addressKey(row.address));
    const QString script = QStringLiteral("script");
    for (const FoundAddress& row : extractAddresses(written->captured)) {
        const QString key = addressKey(row.address);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        rows.append(FoundAddress { row.address, script });
    }
    return true;
}

// Everything of a page read from its whole decoded text.
PageReading readDecoded(const DecodedPage& page, const QByteArray& body, const PageReadOptions& options)
{
    PageReading out;
    out.charset = page.charset;
    out.source = page.source;
    out.title = pageTitle(page.text);
    if (options.unescapeJs) {
        // A malformed escape leaves the page as fetched.
        const std::optional<QString> unescaped = UnescapeUnicode(page.text);
        out.rows = extractAddresses(unescaped ? *unescaped : page.text);
    } else {
        out.rows = extractAddresses(page.text);
    }
    if (options.scripts)
        out.scriptsFailed = !appendScriptRows(page, body, out.rows);
    if (options.links)
        out.links = HtmlDocument(page.text).links(options.base);
    return out;
}

} // namespace

PageReading readPage(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options)
{
    const PageDecoding decoding = choosePageDecoding(body, contentType);
    const bool utf16 = decoding.encoding.startsWith("UTF-16");
    const bool scripts = options.scripts && (utf16 || ScriptSandbox::mayHaveSigns(body));
    if (options.links || scripts || !readsByWindows(decoding.encoding)) {
        const DecodedPage page { decodeWhole(decoding, body), QString::fromLatin1(decoding.encoding), decoding.source };
        return readDecoded(page, body, options);
    }
    PageReading out;
    out.charset = QString::fromLatin1(decoding.encoding);
    out.source = decoding.source;
    out.title = pageTitle(body, decoding);
    out.rows = extractAddressesFromBytes(body, decoding, options.unescapeJs);
    return out;
}

PageReading readPageDecodingAll(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options)
{
    return readDecoded(decodePage(body, contentType), body, options);
}

bool readingMayTakeLong(QByteArrayView body)
{
    return ScriptSandbox::mayHaveSigns(body);
}
