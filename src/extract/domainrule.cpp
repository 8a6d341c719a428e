#include "domainrule.h"

#include "base/publicsuffix.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace {

class DomainCache {
public:
    bool registrable(QStringView domain)
    {
        const std::u16string_view key(domain.utf16(), size_t(domain.size()));
        const auto it = m_known.find(key);
        if (it != m_known.end())
            return it->second;
        if (m_known.size() >= 4096)
            m_known.clear();
        const bool ok = hasRegistrableDomain(domain);
        m_known.emplace(key, ok);
        return ok;
    }

private:
    // Looked up by view, so that a known domain costs no allocation.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
    };
    std::unordered_map<std::u16string, bool, Hash, std::equal_to<>> m_known;
};

} // namespace

bool passesDomainRule(QStringView domain)
{
    thread_local DomainCache cache;
    return cache.registrable(domain);
}
