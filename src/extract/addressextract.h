#pragma once

#include <QList>
#include <QString>

// One row of a page: an address and how it was found ("text", "entity", "mailto", "cfemail",
// "spelled", "fullwidth" or "hash").
struct FoundAddress {
    QString address;
    QString foundBy;

    friend bool operator==(const FoundAddress&, const FoundAddress&) = default;
};

// A page's addresses: the address pattern's matches (exactly ExtractEmails' list) less those whose
// domain has no registrable part ("logo@2x.png"), in page order and with their repeats, followed by
// the hidden addresses that the pattern does not find (compared ignoring ASCII case), each once, in
// page order.
QList<FoundAddress> extractAddresses(QStringView pageText);
