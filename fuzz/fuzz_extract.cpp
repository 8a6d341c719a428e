#include "extract/textextract.h"
#include "fuzzcheck.h"

#include <QRegularExpression>

namespace {

const QString crlf = QStringLiteral("\r\n");

// A match list is pieces, each followed by CR LF, that stand in the text in this order without
// overlapping. Only for patterns whose matches hold no CR or LF, so that the pieces can be told apart.
QStringList checkMatchList(const QString& list, const QString& text, bool emptyPiecesAllowed)
{
    if (list.isEmpty())
        return {};
    FUZZ_CHECK(list.endsWith(crlf));
    QStringList pieces = list.first(list.size() - 2).split(crlf);
    qsizetype from = 0;
    for (const QString& piece : pieces) {
        FUZZ_CHECK(emptyPiecesAllowed || !piece.isEmpty());
        FUZZ_CHECK(!piece.contains(u'\r') && !piece.contains(u'\n'));
        const qsizetype at = text.indexOf(piece, from);
        FUZZ_CHECK(at >= 0);
        from = at + piece.size();
    }
    return pieces;
}

// The address pattern as written, run the plain way: the hand-tuned form must find the same.
std::optional<QString> plainEmails(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!m.isValid())
            return std::nullopt;
        out += m.captured() + crlf;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);

    const std::optional<QString> emails = ExtractEmails(text);
    if (emails) {
        for (const QString& address : checkMatchList(*emails, text, false))
            FUZZ_CHECK(address.contains(u'@'));
        // The engine refuses text with unpaired surrogates; short texts keep the plain pattern fast.
        if (text.size() <= 2048 && QStringView(text).isValidUtf16()) {
            const std::optional<QString> plain = plainEmails(text);
            if (plain)
                FUZZ_CHECK(*emails == *plain);
        }
    }

    if (const std::optional<QString> links = ExtractLinks(text))
        checkMatchList(*links, text, false);

    // Patterns of the kinds callers pass: ones that can match the empty text, a first-only search.
    static const QString patterns[] = {
        QStringLiteral("<title>[^\\r\\n]*?/title>"),
        QStringLiteral("a*"),
        QStringLiteral("(?=\\w)"),
        QStringLiteral("\\b"),
        QStringLiteral("[^\\r\\n]"),
    };
    const uint8_t pick = size > 0 ? data[0] : 0;
    const QString& pattern = patterns[(pick >> 2) % std::size(patterns)];
    const bool all = (pick & 0x80) == 0;
    const QString matches = body(text, pattern, all);
    const QStringList pieces = checkMatchList(matches, text, true);
    FUZZ_CHECK(all || pieces.size() <= 1);

    // The title cut of the scan: any text, CR LF inside the title included.
    const QString title = body(text, QStringLiteral("<title>[\\s\\S]*?/title>"), true);
    FUZZ_CHECK(title.isEmpty() || (title.endsWith(crlf) && title.startsWith(u"<title>", Qt::CaseInsensitive)));
    FUZZ_CHECK(title.size() <= text.size() + 2 * text.count(QStringLiteral("/title>"), Qt::CaseInsensitive));
    return 0;
}
