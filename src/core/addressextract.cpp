#include "addressextract.h"

#include "addresskey.h"
#include "addresspattern.h"
#include "domainrule.h"
#include "hiddenaddress.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// Hidden addresses keyed by the one rule for the same address, looked up by view: the pattern's
// matches cost no copy.
QStringView qview(std::u16string_view s)
{
    return QStringView(s.data(), qsizetype(s.size()));
}
struct CaselessHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return addressKeyHash(qview(s)); }
};
struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return sameAddress(qview(a), qview(b)); }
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
