#pragma once

#include <QString>

// One row of EmailList: an address and the page it was found on.
struct EmailHit {
    QString address;
    QString sourceTitle;
    QString sourceUrl;
    QString foundBy {}; // how the pipeline found it ("text", "cfemail", …); empty in the literal mode

    friend bool operator==(const EmailHit&, const EmailHit&) = default;
};
