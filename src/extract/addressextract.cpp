#include "addressextract.h"

#include "addresspattern.h"
#include "domainrule.h"
#include "hiddenaddress.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace {

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c;
}

// Addresses compared ignoring ASCII case, looked up by view: the pattern's matches cost no copy.
struct CaselessHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const
    {
        size_t h = 1469598103934665603ULL;
        for (const char16_t c : s)
            h = (h ^ asciiLower(c)) * 1099511628211ULL;
        return h;
    }
};
struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
            return asciiLower(x) == asciiLower(y);
        });
    }
};
using CaselessSet = std::unordered_set<std::u16string, CaselessHash, CaselessEqual>;

std::u16string_view view(QStringView s)
{
    return std::u16string_view(s.utf16(), size_t(s.size()));
}

} // namespace

QList<FoundAddress> extractAddresses(QStringView pageText)
{
    const QList<AddressSpan> spans = scanAddressPattern(pageText);
    QList<HiddenAddress> hidden = findHiddenAddresses(pageText);

    // Hidden addresses not found as written, each once (the first), in page order.
    CaselessSet hiddenOnly;
    QList<bool> keep(hidden.size(), false);
    for (qsizetype i = 0; i < hidden.size(); ++i)
        keep[i] = hiddenOnly.emplace(view(hidden[i].address)).second;

    QList<FoundAddress> rows;
    rows.reserve(spans.size() + hidden.size());
    const QString text = QStringLiteral("text");
    for (const AddressSpan& span : spans) {
        const QStringView address = pageText.sliced(span.start, span.end - span.start);
        if (!passesDomainRule(address.sliced(span.at - span.start + 1)))
            continue;
        rows.append(FoundAddress { address.toString(), text });
        if (const auto it = hiddenOnly.find(view(address)); it != hiddenOnly.end())
            hiddenOnly.erase(it);
    }
    for (qsizetype i = 0; i < hidden.size(); ++i) {
        if (keep[i] && hiddenOnly.contains(view(hidden[i].address)))
            rows.append(FoundAddress { std::move(hidden[i].address), addressFormName(hidden[i].form) });
    }
    return rows;
}
