#include "byteaddresses.h"

#include "addresswindows.h"
#include "hiddenforms.h"
#include "pagetext.h"

#include <cstring>

QList<FoundAddress> extractAddressesFromWholeText(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs)
{
    const QString text = decodeWhole(decoding, body);
    if (!unescapeJs)
        return extractAddresses(text);
    // A malformed escape leaves the page as fetched.
    const std::optional<QString> unescaped = UnescapeUnicode(text);
    return extractAddresses(unescaped ? *unescaped : text);
}

namespace {

// Whether "\u" stands in the bytes: a backslash is rare, and looking for it alone runs at memchr's speed
// (a search for the two bytes together reads every byte in turn).
bool holdsUnicodeEscape(QByteArrayView bytes)
{
    if (bytes.isEmpty()) // an empty body has no storage, and memchr takes none
        return false;
    const char* data = bytes.data();
    const char* const end = data + bytes.size();
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)))); ++p) {
        if (p + 1 < end && p[1] == 'u')
            return true;
    }
    return false;
}

} // namespace

AddressReading addressReadingOf(QByteArrayView body, const PageDecoding& decoding, bool unescapeJs)
{
    // Without escapes, undoing them only trims spaces at the page's ends, where no address form reaches.
    if (decoding.family == ByteFamily::Whole || (unescapeJs && holdsUnicodeEscape(body)))
        return AddressReading::WholeText;
    return AddressReading::ByteRuns;
}

QList<FoundAddress> extractAddressesFromBytes(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs)
{
    if (addressReadingOf(body, decoding, unescapeJs) == AddressReading::WholeText)
        return extractAddressesFromWholeText(body, decoding, unescapeJs);
    return extractAddressesFromByteRuns(body, decoding);
}

QList<FoundAddress> extractAddressesFromByteRuns(const QByteArray& body, const PageDecoding& decoding)
{
    // A page that says "#" stands for "@" has a "#" near an "@": its runs hold every "#" then, and are set
    // apart. Every read of the pipeline stops where a run ends but the look for such a note, noteReach
    // characters around an "@" and as many around a "#": a run set apart is kept that far from its
    // neighbours by characters that end every form, and one such character parts the others.
    static const QString apart(1, u'<');
    static const QString farApart(2 * HiddenForms::noteReach + 1, u'<');
    return extractAddresses(decodeRanges(decoding, body, addressWindows(body, decoding.family), apart, farApart));
}
