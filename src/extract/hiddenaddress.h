#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// How an address was found: by the address pattern in the text, or by undoing one way of hiding it.
enum class AddressForm {
    Text, // the address pattern, as written
    Entity, // character references (&#64;, &commat;, &#105;…)
    Mailto, // a percent-encoded mailto: link
    Cfemail, // Cloudflare's e-mail protection
    Spelled, // [at] (at) {at} （at） " at " " AT ", the same for dot, spaces around "@" or "."
    Fullwidth, // ＠ and ．
    Hash, // name#domain.com where the page says that "#" stands for "@"
};

// "text", "entity", "mailto", "cfemail", "spelled", "fullwidth", "hash".
QString addressFormName(AddressForm form);

struct HiddenAddress {
    qsizetype position = 0; // where the hidden form starts in the text
    QString address;
    AddressForm form = AddressForm::Spelled;
};

// Addresses written so that the address pattern misses them or reads them wrong, undone. Each has a
// registrable domain. Sorted by position; the same address can come more than once, and some may be
// ones the pattern finds too: the caller decides what to keep.
QList<HiddenAddress> findHiddenAddresses(QStringView text);

// Whether a character outside ASCII can stand in an address form or next to one where the forms look:
// the spaces, brackets, dots, "＠", "＃" and the full-width letters and digits that the forms read. The
// words of a note saying that "#" stands for "@" are not among them: such notes are read only close to
// an "@" and a "#". Any other character ends every form, and the forms read nothing beyond it.
bool readByAddressForms(char16_t c);
