#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The addresses of a list file: one a line, or the first column of a TSV or CSV file (Qelvo's own
// output, its CSV export with the header 邮箱). Text is UTF-8 (a byte-order mark allowed), else
// GB18030.
struct AddressList {
    struct Line {
        int line = 0; // from 1
        QString address;
    };
    struct Problem {
        int line = 0;
        QString what;
    };
    QList<Line> addresses;
    QList<Problem> problems; // lines that hold no address: said with their number and left out

    static AddressList read(const QByteArray& bytes);
};
