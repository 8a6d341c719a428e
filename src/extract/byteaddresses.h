#pragma once

#include "addressextract.h"
#include "charset/pagedecode.h"

#include <QByteArray>

// The rows extractAddresses gives for the page's whole text (with its \uXXXX escapes undone first when
// `unescapeJs`), found by decoding only the runs of bytes where an address can be (addressWindows). Pages
// that the runs cannot stand for (an encoding read whole, escapes to undo) are decoded whole.
QList<FoundAddress> extractAddressesFromBytes(const QByteArray& body, const PageDecoding& decoding, bool unescapeJs);

// The reference: the whole text decoded, then the pipeline.
QList<FoundAddress> extractAddressesFromWholeText(
    const QByteArray& body, const PageDecoding& decoding, bool unescapeJs);
