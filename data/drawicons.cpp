#include "ui/appicon.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

// Writes the program's icon into an icon theme directory: DIR/SIZExSIZE/apps/ID.png for each of
// the sizes the window carries, then the file STAMP (for the build's bookkeeping).
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fputs("usage: qelvo-drawicons DIR ID STAMP\n", stderr);
        return 2;
    }
    const QDir theme(args.at(1));
    for (int size : appIconSizes()) {
        const QString dir = theme.filePath(QStringLiteral("%1x%1/apps").arg(size));
        const QString file = QDir(dir).filePath(args.at(2) + QStringLiteral(".png"));
        if (!QDir().mkpath(dir) || !appIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "qelvo-drawicons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    QFile stamp(args.at(3));
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "qelvo-drawicons: cannot write %s\n", qPrintable(args.at(3)));
        return 1;
    }
    return 0;
}
