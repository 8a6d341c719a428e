// The readers of outside files that verification takes: a list of addresses (text, TSV, CSV) and
// a known list that claims to be a spreadsheet, and the address check on every address read.
#include "fuzzcheck.h"
#include "verify/addresslist.h"
#include "verify/addresssyntax.h"
#include "verify/knownaddresses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 4 == 0) {
        KnownAddresses known;
        QString error;
        const qsizetype count = known.loadBytes(bytes, QStringLiteral("known.xlsx"), &error);
        FUZZ_CHECK(count < 0 ? !error.isEmpty() : known.size() <= count);
        return 0;
    }
    const AddressList list = AddressList::read(bytes);
    int lastLine = 0;
    for (const AddressList::Line& line : list.addresses) {
        FUZZ_CHECK(line.line > lastLine);
        lastLine = line.line;
        FUZZ_CHECK(line.address.contains(u'@'));
        const std::optional<AddressParts> parts = splitAddress(line.address);
        if (!parts)
            continue;
        FUZZ_CHECK(!parts->local.isEmpty() && parts->local.toUtf8().size() <= 64);
        FUZZ_CHECK(!parts->domain.isEmpty() && parts->domain.size() <= 253);
        for (QStringView label : QStringView(parts->domain).split(u'.')) {
            FUZZ_CHECK(!label.isEmpty() && label.size() <= 63);
            for (QChar c : label)
                FUZZ_CHECK((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-');
        }
        // The check is stable: the domain it gives is a domain it takes as it is.
        const std::optional<AddressParts> again = splitAddress(QStringLiteral("a@") + parts->domain);
        FUZZ_CHECK(again && again->domain == parts->domain);
    }
    return 0;
}
