#pragma once

#include "addressextract.h"
#include "pagedecode.h"

#include <QByteArray>

// How a page's addresses are found: in its whole text, or in the runs of its bytes where an address can be.
enum class AddressReading { WholeText, ByteRuns };

// ByteRuns unless the runs cannot stand for the page: an encoding read whole (ByteFamily::Whole), or
// \uXXXX escapes to undo (`unescapeJs`) that the page holds.
AddressReading addressReadingOf(QByteArrayView body, const PageDecoding& decoding, bool unescapeJs);

// The rows extractAddresses gives for the page's whole text (with its \uXXXX escapes undone first when
// `unescapeJs`), read as addressReadingOf decides.
QList<FoundAddress> extractAddressesFromBytes(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs);

// The same rows of a page that addressReadingOf reads by runs: only the runs of bytes where an address can
// be (addressWindows) are decoded.
QList<FoundAddress> extractAddressesFromByteRuns(const QByteArray& body, const PageDecoding& decoding);

// The reference: the whole text decoded, then the pipeline.
QList<FoundAddress> extractAddressesFromWholeText(
    const QByteArray& body, const PageDecoding& decoding, bool unescapeJs);
