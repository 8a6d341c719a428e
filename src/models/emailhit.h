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
