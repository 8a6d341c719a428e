#pragma once

#include <QDateTime>
#include <QString>

// One row of EmailList: an address and the page it was found on.
struct EmailHit {
    QString address;
    QString sourceTitle;
    QString sourceUrl;
    QString foundBy {}; // how the pipeline found it ("text", "cfemail", …); empty in the literal mode
    QDateTime foundAt {}; // UTC; when the row was committed

    friend bool operator==(const EmailHit&, const EmailHit&) = default;
};
// Every member is relocatable, so a growing list of rows is moved with realloc rather than copied
// row by row: a long scan's list then never holds its old and its new buffer at once.
Q_DECLARE_TYPEINFO(EmailHit, Q_RELOCATABLE_TYPE);
