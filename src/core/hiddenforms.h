#pragma once

#include "hiddenaddress.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

// The marks of the hidden forms: every hidden address holds one, and a form reads no further from its
// mark than its reach. The finder on the text stops at the marks' characters, and the scan of a page's bytes
// keeps the runs around the marks with their reach; both are built from this table, so that a form that one
// path reads cannot be missed by the other. A new form starts here: its mark, its reach and an example.
namespace HiddenForms {

// Spaces that a form reads around "@", "." and their spelled forms, and before a Cloudflare value.
inline constexpr int maxSpaces = 3;

// A note saying that "#" stands for "@" has its "#" within this many characters of an "@", and its words
// within as many characters of the "#".
inline constexpr int noteReach = 12;

// What a form reads around its mark.
enum class Reach {
    At, // "@" or "＠": a local part before it, a domain after it and, near a "#", a note about "#"
    Run, // the characters of an address on both sides, up to the first that no form reads
    Value, // also a value past up to `spacesAfter` spaces and a quote after the mark
    Spelled, // "at" between spaces or in brackets: the words on both sides
    MailtoValue, // a mailto: value, read whole up to its first quote, bracket, space or "?"
    Hash, // "#" or "＃": a local part before and a domain after, on a page that says "#" stands for "@"
};

struct Mark {
    std::u16string_view text; // as a page writes it
    bool caseless; // its ASCII letters in either case
    AddressForm form; // what a row read from it is found by ("@": the spelled and full-width forms beside it)
    Reach reach;
    int finderKey; // the character of `text` that the finder on the text stops at; -1: none (see `openers`)
    int scanKey; // the character of `text` that the byte scan looks for, with the one after it if any
    bool lenient; // "%" and two hex digits, which may be any bytes that lenient percent-decoding reads as them
    int spacesAfter; // Reach::Value
    std::u16string_view example; // a piece of a page that the form reads an address from
};

// The spaces that the forms read, and the brackets around a spelled "at" or a bracketed "@": the finder on
// the text stops at an opener for them, and at a space before the "a" of " at ".
inline constexpr std::u16string_view spaces = u" \t\u00A0\u3000";
inline constexpr std::u16string_view openers = u"[({\uFF08";
inline constexpr std::u16string_view closers = u"])}\uFF09";

// Whether `c` is one of the characters of `Set`, compared one by one without a loop: the finders ask it
// of most characters they read.
template <const std::u16string_view& Set> constexpr bool holds(char16_t c)
{
    return [c]<std::size_t... K>(std::index_sequence<K...>)
    {
        return ((Set[K] == c) || ...);
    }
    (std::make_index_sequence<Set.size()>());
}

inline constexpr std::array marks {
    Mark { u"@", false, AddressForm::Spelled, Reach::At, 0, 0, false, 0, u"test @ 126.com" },
    Mark { u"\uFF20", false, AddressForm::Fullwidth, Reach::At, 0, 0, false, 0, u"service\uFF20sina.com" },
    Mark { u"at", true, AddressForm::Spelled, Reach::Spelled, -1, 0, false, 0, u"kefu(at)qq(dot)com" },
    Mark { u"&#", false, AddressForm::Entity, Reach::Run, 0, 0, false, 0, u"&#115;&#97;&#108;&#101;&#64;corp.cn" },
    // The names of references are written in one case only.
    Mark { u"&commat;", false, AddressForm::Entity, Reach::Run, 0, 0, false, 0, u"hr&commat;corp&period;com" },
    // Read inside a mailto: value, where the finder on the text stops.
    Mark { u"%40", false, AddressForm::Mailto, Reach::Run, -1, 0, true, 0, u"<a href=\"mailto:hr%40corp.cn?s=x\">" },
    Mark { u"mailto:", true, AddressForm::Mailto, Reach::MailtoValue, 6, 5, false, 0, u"MAILTO:hr%t0corp.cn" },
    Mark { u"cfemail=", true, AddressForm::Cfemail, Reach::Value, 7, 0, false, maxSpaces,
        u"<span data-cfemail=   '5a33343c351a3f223b372a363f74393537'>[email&#160;protected]</span>" },
    Mark { u"email-protection#", true, AddressForm::Cfemail, Reach::Value, 16, 15, false, 0,
        u"<a href=\"/cdn-cgi/l/email-protection#5a33343c351a3f223b372a363f74393537\">" },
    Mark { u"#", false, AddressForm::Hash, Reach::Hash, -1, 0, false, 0,
        u"abc#163.com\uFF08\u8BF7\u628A#\u6362\u6210@\uFF09" },
    Mark { u"\uFF03", false, AddressForm::Hash, Reach::Hash, -1, 0, false, 0,
        u"abc\uFF03163.com \u8BF7\u628A\uFF03\u6362\u6210\uFF20" },
};

// The mark written as `text`; a name that is not in the table does not compile.
consteval const Mark& mark(std::u16string_view text)
{
    for (const Mark& m : marks) {
        if (m.text == text)
            return m;
    }
    throw "no such mark";
}

} // namespace HiddenForms
