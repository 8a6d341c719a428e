#pragma once

#include "contactcrawl.h"

#include <QList>
#include <QObject>

// The contact pages of one site page on their way. Emits `finished` exactly once, later than the
// call that made it (also when there was nothing to fetch), with the pages in rank order, then
// deletes itself. Made by ContactCrawl::follow.
class ContactStep : public QObject {
    Q_OBJECT
public:
    const QString& via() const { return m_via; }

signals:
    void finished(const QList<ContactPage>& pages);

private:
    friend class ContactCrawl;
    ContactStep(const QString& via, int count, QObject* parent);
    void pageReady(int index, const ContactPage& page);
    void finishIfComplete();
    // A crawl's pages, each with its own `via`, all at once.
    void finishWith(const QList<ContactPage>& pages);

    QString m_via;
    QList<ContactPage> m_pages;
    QList<bool> m_ready;
    int m_missing = 0;
    bool m_done = false;
};
