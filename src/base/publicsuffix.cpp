#include "base/publicsuffix.h"

#include <QByteArray>
#include <QUrl>
#include <libpsl.h>

namespace {

class SuffixList {
public:
    SuffixList()
        : m_latest(psl_latest(nullptr))
    {
    }
    ~SuffixList() { psl_free(m_latest); }
    SuffixList(const SuffixList&) = delete;
    SuffixList& operator=(const SuffixList&) = delete;

    const psl_ctx_t* ctx() const { return m_latest ? m_latest : psl_builtin(); }

private:
    psl_ctx_t* m_latest = nullptr;
};

const psl_ctx_t* suffixList()
{
    static const SuffixList list;
    return list.ctx();
}

bool isAscii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Lower-case ASCII (punycode for international names) that libpsl can look up; empty when the
// name has an empty label or does not convert.
QByteArray lookupForm(QStringView domain)
{
    if (domain.isEmpty() || domain.startsWith(u'.') || domain.endsWith(u'.') || domain.contains(u".."))
        return {};
    if (isAscii(domain))
        return domain.toLatin1().toLower();
    return QUrl::toAce(domain.toString());
}

// The registrable part of an ASCII lookup form; null when none.
QByteArray registrablePart(const QByteArray& ascii)
{
    if (ascii.isEmpty())
        return {};
    const psl_ctx_t* psl = suffixList();
    if (!psl)
        return {};
    const qsizetype lastDot = ascii.lastIndexOf('.');
    if (lastDot < 0)
        return {};
    const QByteArray tld = ascii.mid(lastDot + 1);
    if (!psl_is_public_suffix2(psl, tld.constData(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE))
        return {};
    const char* reg = psl_registrable_domain(psl, ascii.constData());
    return reg ? QByteArray(reg) : QByteArray();
}

} // namespace

bool hasRegistrableDomain(QStringView domain)
{
    return !registrablePart(lookupForm(domain)).isEmpty();
}

QString registrableDomain(QStringView host)
{
    const QByteArray reg = registrablePart(lookupForm(host));
    if (reg.isEmpty())
        return {};
    return isAscii(host) ? QString::fromLatin1(reg) : QUrl::fromAce(reg);
}
