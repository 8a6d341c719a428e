#pragma once

#include <QDateTime>
#include <QString>

// One row of EmailList: an address and the page it was found on.
struct EmailHit {
    QString address;
    QString sourceTitle;
    QString sourceUrl;
    QString foundBy;
    QDateTime foundAt;

    friend bool operator==(const EmailHit&, const EmailHit&) = default;
};
