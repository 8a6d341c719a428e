#pragma once

#include <QString>
#include <optional>

// An address split for verification: the local part as written and the domain in A-labels.
struct AddressParts {
    QString local;
    QString domain; // lower case ASCII, no trailing dot ("xn--fsqu00a.xn--fiqs8s")
};

// nullopt when `address` is no address that mail can be sent to: no "@", an empty part, white space
// or control characters, a local part over 64 octets (UTF-8), a domain over 253 octets in A-labels
// or a label over 63, a domain of one label, a label that is not letters, digits and inner hyphens,
// or a name that IDNA refuses.
std::optional<AddressParts> splitAddress(const QString& address);
