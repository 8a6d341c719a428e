#include "byteaddresses.h"

#include "pagetext.h"

QList<FoundAddress> extractAddressesFromWholeText(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs)
{
    const QString text = decodeWhole(decoding, body);
    if (!unescapeJs)
        return extractAddresses(text);
    // A malformed escape leaves the page as fetched.
    const std::optional<QString> unescaped = UnescapeUnicode(text);
    return extractAddresses(unescaped ? *unescaped : text);
}

QList<FoundAddress> extractAddressesFromBytes(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs)
{
    // Without escapes, undoing them only trims spaces at the page's ends, where no address form reaches.
    if (!readsByWindows(decoding.encoding) || (unescapeJs && body.contains("\\u")))
        return extractAddressesFromWholeText(body, decoding, unescapeJs);
    // A page that says "#" stands for "@" has a "#" near an "@": its runs hold every "#" then. Every read
    // of the pipeline stops where a run ends but the look for such a note, 12 characters around an "@"
    // and 12 more around a "#": a run that holds a "#" is kept that far from its neighbours by characters
    // that end every form, and one such character parts the others.
    static const QString apart(1, u'<');
    static const QString farApart(25, u'<');
    return extractAddresses(decodeRanges(decoding, body, addressWindows(body, decoding.encoding), apart, farApart));
}
