#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringView>

// A list of mail domains, each covering its subdomains.
class DomainList {
public:
    // One domain per line; '#' starts a comment; blank lines are skipped. Names are kept in A-labels.
    static DomainList fromText(const QByteArray& text);

    // True when `domain` (A-labels, lower case) or one of its parents is listed.
    bool covers(QStringView domain) const;
    qsizetype size() const { return m_domains.size(); }

private:
    QSet<QString> m_domains;
};

// The lists that ship with the program (data/verify/*.txt, compiled in).
struct ProviderLists {
    DomainList free;
    DomainList disposable;

    static const ProviderLists& builtIn();
};
