#include "documentreading.h"

#include "sourcereader.h"

#include <atomic>

namespace DocumentReading {

namespace {
    std::atomic<Runner*> installed { nullptr };
    std::atomic<PdfParser> pdfParser { nullptr };
}

void setPdfParser(PdfParser parser)
{
    pdfParser.store(parser);
}

Parts read(Kind kind, QByteArrayView bytes, const Limits& limits)
{
    switch (kind) {
    case Kind::Pdf:
        if (const PdfParser parse = pdfParser.load())
            return parse(bytes);
        return { Part { Part::Type::Problem, QString(), {},
            QStringLiteral("not read: this program reads PDF files only in its confined worker") } };
    case Kind::Archive:
        return readArchive(bytes, limits);
    }
    return {};
}

void setRunner(Runner* runner)
{
    installed.store(runner);
}

Runner* runner()
{
    return installed.load();
}

} // namespace DocumentReading

void SourceReaders::readDocument(DocumentReading::Kind kind, const SourceInput& input, SourceContext& context)
{
    using namespace DocumentReading;
    const Limits limits { context.limits().memberBytes, context.limits().inflationRatio };
    Parts parts;
    if (Runner* remote = runner()) {
        if (input.bytes.size() > maxRemoteBytes) {
            context.problem(input.locator,
                QStringLiteral("%1 bytes, past the %2 bytes the confined reader takes: not read")
                    .arg(input.bytes.size())
                    .arg(maxRemoteBytes));
            return;
        }
        Runner::Outcome outcome = remote->read(kind, input.bytes, limits);
        switch (outcome.status) {
        case Runner::Status::Read:
            parts = std::move(outcome.parts);
            break;
        case Runner::Status::Crashed:
            context.problem(input.locator, QStringLiteral("parser-crashed"));
            return;
        case Runner::Status::Unavailable:
            context.problem(input.locator, QStringLiteral("not read: no confined worker (qelvo-worker) to read it in"));
            return;
        case Runner::Status::Refused:
            context.problem(input.locator, QStringLiteral("not read: %1").arg(outcome.reason));
            return;
        }
    } else {
        parts = read(kind, input.bytes, limits);
    }
    for (Part& part : parts) {
        const QString locator = input.locator + part.locator;
        switch (part.type) {
        case Part::Type::Page:
            context.page(
                SourcePage { std::move(part.bytes), "text/plain; charset=utf-8", part.text, input.source, locator });
            break;
        case Part::Type::Member:
            context.readNested(SourceInput { part.bytes, part.text, input.source, locator, input.depth + 1 }, true);
            break;
        case Part::Type::Problem:
            context.problem(locator, part.text);
            break;
        }
    }
}
