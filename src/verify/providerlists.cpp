#include "providerlists.h"

#include <QFile>
#include <QUrl>

DomainList DomainList::fromText(const QByteArray& text)
{
    DomainList list;
    for (QByteArray line : text.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line = line.left(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(line));
        if (!ace.isEmpty())
            list.m_domains.insert(QString::fromLatin1(ace).toLower());
    }
    return list;
}

bool DomainList::covers(QStringView domain) const
{
    while (!domain.isEmpty()) {
        if (m_domains.contains(domain.toString()))
            return true;
        const qsizetype dot = domain.indexOf(u'.');
        if (dot < 0)
            break;
        domain = domain.mid(dot + 1);
    }
    return false;
}

namespace {

DomainList resourceList(const QString& name)
{
    QFile file(QStringLiteral(":/verify/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the built-in list %s is missing", qPrintable(name));
    return DomainList::fromText(file.readAll());
}

} // namespace

const ProviderLists& ProviderLists::builtIn()
{
    static const ProviderLists lists { resourceList(QStringLiteral("free-providers.txt")),
        resourceList(QStringLiteral("disposable-providers.txt")) };
    return lists;
}
