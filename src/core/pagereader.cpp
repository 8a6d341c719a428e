#include "pagereader.h"

#include "addresskey.h"
#include "byteaddresses.h"
#include "pagetext.h"
#include "pagetitle.h"
#include "scriptsandbox.h"

#include <QSet>

namespace {

// How one page is read, decided once from its bytes, its decoding and the options; the steps below follow it.
struct ReadingPlan {
    PageDecoding decoding;
    bool scripts = false; // its inline scripts are run in the sandbox
    bool whole = false; // decoded whole: links or scripts need the text, or its addresses are read in it
};

ReadingPlan planReading(const QByteArray& body, PageDecoding decoding, const PageReadOptions& options)
{
    ReadingPlan plan;
    // The byte test spares pages without any sign the search for their scripts; UTF-16 bytes hold no
    // ASCII sign.
    plan.scripts = options.scripts && (decoding.encoding.startsWith("UTF-16") || ScriptSandbox::mayHaveSigns(body));
    plan.whole = options.links || plan.scripts
        || addressReadingOf(body, decoding, options.unescapeJs) == AddressReading::WholeText;
    plan.decoding = std::move(decoding);
    return plan;
}

// The addresses the page's scripts write, those the page does not show already, each once. False
// when the scripts could not be run (their worker died or did not answer).
bool appendScriptRows(const QString& text, QList<FoundAddress>& rows)
{
    const QList<QStringView> scripts = ScriptSandbox::scriptsToRun(text);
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
PageReading readWhole(const QByteArray& body, const ReadingPlan& plan, const PageReadOptions& options)
{
    const QString text = decodeWhole(plan.decoding, body);
    PageReading out;
    out.charset = QString::fromLatin1(plan.decoding.encoding);
    out.source = plan.decoding.source;
    out.title = pageTitle(text);
    if (options.unescapeJs) {
        // A malformed escape leaves the page as fetched.
        const std::optional<QString> unescaped = UnescapeUnicode(text);
        out.rows = extractAddresses(unescaped ? *unescaped : text);
    } else {
        out.rows = extractAddresses(text);
    }
    if (plan.scripts)
        out.scriptsFailed = !appendScriptRows(text, out.rows);
    if (options.links)
        out.links = HtmlDocument(text).links(options.base);
    return out;
}

// The title and the rows of a page read on its bytes: only the pieces where they can be are decoded.
PageReading readByRuns(const QByteArray& body, const ReadingPlan& plan)
{
    PageReading out;
    out.charset = QString::fromLatin1(plan.decoding.encoding);
    out.source = plan.decoding.source;
    out.title = pageTitle(body, plan.decoding);
    out.rows = extractAddressesFromByteRuns(body, plan.decoding);
    return out;
}

} // namespace

PageReading readPage(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options)
{
    const ReadingPlan plan = planReading(body, choosePageDecoding(body, contentType), options);
    return plan.whole ? readWhole(body, plan, options) : readByRuns(body, plan);
}

PageReading readPageDecodingAll(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options)
{
    return readWhole(body, planReading(body, choosePageDecoding(body, contentType), options), options);
}

bool readingMayTakeLong(QByteArrayView body)
{
    return ScriptSandbox::mayHaveSigns(body);
}
