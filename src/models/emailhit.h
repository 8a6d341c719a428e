#pragma once

#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>

// The page that rows were found on. The rows of one page hold one of these between them, so that
// a row costs its address and a pointer, not two more strings of its own.
struct EmailSource : QSharedData {
    EmailSource(QString t, QString u)
        : title(std::move(t))
        , url(std::move(u))
    {
    }
    QString title;
    QString url;
};
using EmailSourcePtr = QExplicitlySharedDataPointer<const EmailSource>;

// One row of EmailList: an address and the page it was found on.
class EmailHit {
public:
    EmailHit() = default;
    EmailHit(QString address, const QString& sourceTitle, const QString& sourceUrl, QString foundBy = {},
        QDateTime foundAt = {})
        : address(std::move(address))
        , foundBy(std::move(foundBy))
        , foundAt(std::move(foundAt))
        , m_source(makeSource(sourceTitle, sourceUrl))
    {
    }
    // A row of the page `source`, shared with the page's other rows.
    static EmailHit onPage(QString address, EmailSourcePtr source, QString foundBy = {}, QDateTime foundAt = {})
    {
        EmailHit hit;
        hit.address = std::move(address);
        hit.foundBy = std::move(foundBy);
        hit.foundAt = std::move(foundAt);
        hit.m_source = std::move(source);
        return hit;
    }

    static EmailSourcePtr makeSource(const QString& title, const QString& url)
    {
        return (title.isEmpty() && url.isEmpty()) ? EmailSourcePtr() : EmailSourcePtr(new EmailSource(title, url));
    }

    const QString& sourceTitle() const { return m_source ? m_source->title : empty(); }
    const QString& sourceUrl() const { return m_source ? m_source->url : empty(); }
    const EmailSourcePtr& source() const { return m_source; }
    void setSource(EmailSourcePtr source) { m_source = std::move(source); }
    void setSource(const QString& title, const QString& url) { m_source = makeSource(title, url); }

    QString address;
    QString foundBy; // how the pipeline found it ("text", "cfemail", …); empty in the literal mode
    QDateTime foundAt; // UTC; when the row was committed

    friend bool operator==(const EmailHit& a, const EmailHit& b)
    {
        return a.address == b.address && a.sourceTitle() == b.sourceTitle() && a.sourceUrl() == b.sourceUrl()
            && a.foundBy == b.foundBy && a.foundAt == b.foundAt;
    }

private:
    static const QString& empty()
    {
        static const QString none;
        return none;
    }

    EmailSourcePtr m_source;
};
// Every member is relocatable, so a growing list of rows is moved with realloc rather than copied
// row by row: a long scan's list then never holds its old and its new buffer at once.
Q_DECLARE_TYPEINFO(EmailHit, Q_RELOCATABLE_TYPE);
