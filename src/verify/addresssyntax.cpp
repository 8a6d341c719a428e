#include "addresssyntax.h"

#include <QUrl>

namespace {

// RFC 5322 atext, and anything beyond ASCII (RFC 6531).
bool isAtext(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0x80)
        return !c.isSpace() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format;
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool goodLocalPart(const QString& local)
{
    if (local.isEmpty() || local.toUtf8().size() > 64)
        return false;
    if (local.size() >= 2 && local.startsWith(u'"') && local.endsWith(u'"')) {
        // A quoted local part: printable characters, with backslash pairs.
        for (qsizetype i = 1; i + 1 < local.size(); ++i) {
            const QChar c = local.at(i);
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return false;
            if (c == u'\\') {
                if (++i + 1 >= local.size())
                    return false;
            } else if (c == u'"') {
                return false;
            }
        }
        return true;
    }
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(QStringLiteral("..")))
        return false;
    for (QChar c : local) {
        if (c != u'.' && !isAtext(c))
            return false;
    }
    return true;
}

bool goodLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
        return false;
    for (QChar c : label) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'))
            return false;
    }
    return true;
}

} // namespace

std::optional<AddressParts> splitAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at + 1 >= address.size())
        return std::nullopt;
    AddressParts parts;
    parts.local = address.left(at);
    if (!goodLocalPart(parts.local))
        return std::nullopt;
    QString domain = address.mid(at + 1);
    if (domain.endsWith(u'.'))
        domain.chop(1);
    for (QChar c : std::as_const(domain)) {
        if (c.isSpace() || c.unicode() < 0x20 || c == u'[' || c == u']' || c == u'@')
            return std::nullopt;
    }
    // The domain as the DNS knows it. toAce() maps case and refuses what IDNA does not allow;
    // its empty answer is a refusal.
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty())
        return std::nullopt;
    parts.domain = QString::fromLatin1(ace).toLower();
    if (parts.domain.size() > 253)
        return std::nullopt;
    const QList<QStringView> labels = QStringView(parts.domain).split(u'.');
    if (labels.size() < 2)
        return std::nullopt;
    for (QStringView label : labels) {
        if (!goodLabel(label))
            return std::nullopt;
    }
    // "1.2.3.4" is an address of a host, not a domain name: no top-level domain is all digits.
    bool numericTop = true;
    for (QChar c : labels.last())
        numericTop = numericTop && c.isDigit();
    if (numericTop)
        return std::nullopt;
    return parts;
}
