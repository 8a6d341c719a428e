#pragma once

#include <QList>
#include <QRect>
#include <QString>

// The main window's place, size and the column widths the user chose, kept in the [window] section
// of qelvo.ini from one run to the next. A value that does not read is left out: the window then
// opens at its default place and size.
struct WindowPlace {
    QRect geometry; // the window's normal (not maximised) geometry; null when none is kept
    bool maximized = false;
    QList<int> columns[3]; // ListView1, ListView2, ListView3; empty: the program's own widths

    static QString sectionName() { return QStringLiteral("window"); }
    static WindowPlace read(const QString& iniPath);
    // Changes only the keys whose value differs and leaves every other byte of the file; false, with
    // nothing written, when the file cannot be read or written or does not read as a whole.
    bool write(const QString& iniPath) const;
};
