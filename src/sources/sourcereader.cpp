#include "sourcereader.h"

#include <QFileInfo>
#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QSet>

SourceContext::SourceContext(const SourceLimits& limits, PageSink sink)
    : m_limits(limits)
    , m_sink(std::move(sink))
{
}

void SourceContext::problem(const QString& locator, const QString& reason)
{
    m_problems.append(SourceProblem { locator, reason });
}

void SourceContext::readNested(const SourceInput& input, bool quiet)
{
    if (input.depth > m_limits.depth) {
        problem(input.locator, QStringLiteral("nested deeper than %1 levels, not read").arg(m_limits.depth));
        return;
    }
    readSource(input, *this, quiet);
}

const QList<const SourceReader*>& sourceReaders()
{
    static const QList<const SourceReader*> readers { &SourceReaders::pdf(), &SourceReaders::zip(),
        &SourceReaders::gzip(), &SourceReaders::warc(), &SourceReaders::mbox(), &SourceReaders::mail() };
    return readers;
}

namespace {

// Names whose content is text: a binary under one of them is a damaged or mislabelled file.
bool hasTextName(QStringView name)
{
    static const QSet<QString> suffixes { QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"),
        QStringLiteral("shtml"), QStringLiteral("txt"), QStringLiteral("text"), QStringLiteral("csv"),
        QStringLiteral("tsv"), QStringLiteral("xml"), QStringLiteral("json"), QStringLiteral("js"),
        QStringLiteral("css"), QStringLiteral("md"), QStringLiteral("eml"), QStringLiteral("mbox"),
        QStringLiteral("mht"), QStringLiteral("mhtml"), QStringLiteral("vcf"), QStringLiteral("php"),
        QStringLiteral("asp"), QStringLiteral("aspx"), QStringLiteral("jsp"), QStringLiteral("warc") };
    return suffixes.contains(QFileInfo(name.toString()).suffix().toLower());
}

// The control bytes of `bytes` other than white space and escape. This runs on every file: sixteen bytes
// at a time where the processor allows.
qsizetype controlBytes(QByteArrayView bytes)
{
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    const __m128i allowed[]
        = { _mm_set1_epi8('\t'), _mm_set1_epi8('\n'), _mm_set1_epi8('\r'), _mm_set1_epi8('\f'), _mm_set1_epi8(0x1b) };
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        // Bytes up to 0x1f are those whose unsigned maximum with 0x1f is 0x1f.
        __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, highestControl), highestControl);
        if (_mm_movemask_epi8(control) == 0)
            continue;
        for (const __m128i& space : allowed)
            control = _mm_andnot_si128(_mm_cmpeq_epi8(block, space), control);
        count += std::popcount(static_cast<unsigned>(_mm_movemask_epi8(control)));
    }
#endif
    for (; i < bytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        count += u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != 0x1b ? 1 : 0;
    }
    return count;
}

// Text, in any of the charsets pages use, holds almost no control bytes other than white space and
// escape; compressed or machine data holds them everywhere (about one byte in ten). A page with a
// stray NUL or two stays text. UTF-16 with its byte-order mark is text.
bool looksBinary(QByteArrayView bytes)
{
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff"))
        return false;
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 8192));
    return controlBytes(head) * 50 > head.size();
}

} // namespace

void readSource(const SourceInput& input, SourceContext& context, bool quietBinary)
{
    const QByteArrayView head = QByteArrayView(input.bytes).first(std::min<qsizetype>(input.bytes.size(), 4096));
    for (const SourceReader* reader : sourceReaders()) {
        if (reader->recognises(head, input.name)) {
            reader->read(input, context);
            return;
        }
    }
    if (looksBinary(input.bytes)) {
        if (!quietBinary || hasTextName(input.name))
            context.problem(input.locator, QStringLiteral("binary content that no reader takes"));
        return;
    }
    context.page(SourcePage { input.bytes, QByteArray(), QString(), input.source, input.locator });
}

QString memberLocator(const QString& parent, const QString& member)
{
    return parent + u'!' + member;
}
