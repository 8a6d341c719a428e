#include "documentreading.h"

#include <limits>
#include <memory>
#include <mutex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

// The PDF parser itself, apart from the reader that recognises a PDF: a program that leaves every PDF to
// its confined worker is built without this file, and so without poppler and the many libraries under
// it to load at its start. Linked in, it makes itself the parser of this process.

namespace {

QString fromUstring(const poppler::ustring& text)
{
    const poppler::byte_array utf8 = text.to_utf8();
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

[[maybe_unused]] const bool registered = (DocumentReading::setPdfParser(&DocumentReading::readPdf), true);

} // namespace

DocumentReading::Parts DocumentReading::readPdf(QByteArrayView bytes)
{
    using Type = Part::Type;
    Parts out;
    // poppler writes its complaints about a damaged file to stderr: the problem line says it once.
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
    if (bytes.size() > std::numeric_limits<int>::max()) {
        out.append(Part { Type::Problem, QString(), {}, QStringLiteral("a PDF too large to read") });
        return out;
    }
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) {
        out.append(Part { Type::Problem, QString(), {}, QStringLiteral("a damaged PDF that cannot be opened") });
        return out;
    }
    if (document->is_locked()) {
        out.append(
            Part { Type::Problem, QString(), {}, QStringLiteral("an encrypted PDF that opens only with a password") });
        return out;
    }
    const QString title = fromUstring(document->info_key("Title")).trimmed();
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        const QString locator = QStringLiteral("#page=%1").arg(i + 1);
        if (!page) {
            out.append(Part { Type::Problem, locator, {}, QStringLiteral("a damaged page") });
            continue;
        }
        const QString text = fromUstring(page->text());
        if (text.trimmed().isEmpty())
            continue;
        out.append(Part { Type::Page, locator, text.toUtf8(), title });
    }
    return out;
}

void DocumentReading::holdPdfTables(QByteArrayView sample)
{
    // poppler reads its tables (the folders of its encodings and character maps) when its first open
    // document is made and drops them with its last, so one document is kept open for good.
    static const QByteArray bytes = sample.toByteArray();
    static const poppler::document* const held
        = poppler::document::load_from_raw_data(bytes.constData(), static_cast<int>(bytes.size()));
    Q_UNUSED(held);
}
