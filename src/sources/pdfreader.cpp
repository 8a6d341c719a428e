#include "documentreading.h"
#include "sourcereader.h"

namespace {

class PdfReader final : public SourceReader {
public:
    const char* kind() const override { return "PDF"; }
    bool recognises(QByteArrayView head, QStringView name) const override
    {
        if (head.startsWith("%PDF-"))
            return true;
        // PDF readers take a header after some leading junk within the first kilobyte; so does this, for a
        // file named so (a page that merely mentions "%PDF-" stays a page).
        return name.endsWith(u".pdf", Qt::CaseInsensitive)
            && head.first(std::min<qsizetype>(head.size(), 1024)).indexOf("%PDF-") >= 0;
    }

    void read(const SourceInput& input, SourceContext& context) const override
    {
        SourceReaders::readDocument(DocumentReading::Kind::Pdf, input, context);
    }
};

} // namespace

const SourceReader& SourceReaders::pdf()
{
    static const PdfReader reader;
    return reader;
}
