#include "sourcereader.h"

#include <QFileInfo>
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

// Text, in any of the charsets pages use, holds almost no control bytes other than white space and
// escape; compressed or machine data holds them everywhere (about one byte in ten). A page with a
// stray NUL or two stays text. UTF-16 with its byte-order mark is text.
bool looksBinary(QByteArrayView bytes)
{
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff"))
        return false;
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 8192));
    qsizetype control = 0;
    for (const char c : head) {
        const auto u = static_cast<unsigned char>(c);
        control += u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != 0x1b ? 1 : 0;
    }
    return control * 50 > head.size();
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
