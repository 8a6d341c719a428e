#include "contactstep.h"

ContactStep::ContactStep(const QString& via, int count, QObject* parent)
    : QObject(parent)
    , m_via(via)
    , m_pages(count)
    , m_ready(count, false)
    , m_missing(count)
{
}

void ContactStep::pageReady(int index, const ContactPage& page)
{
    if (m_done || index < 0 || index >= m_pages.size() || m_ready[index])
        return;
    m_ready[index] = true;
    m_pages[index] = page;
    m_pages[index].via = m_via;
    --m_missing;
    finishIfComplete();
}

void ContactStep::finishWith(const QList<ContactPage>& pages)
{
    if (m_done)
        return;
    m_pages = pages;
    m_ready.fill(true, pages.size());
    m_missing = 0;
    finishIfComplete();
}

void ContactStep::finishIfComplete()
{
    if (m_done || m_missing > 0)
        return;
    // Set before the signal, so that a handler calling back into the step cannot make it emit
    // twice.
    m_done = true;
    deleteLater();
    emit finished(m_pages);
}
