#include "wholefile.h"

#include <QSaveFile>

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    return writeWholeFile(
        path, [&](QIODevice& out, QString*) { return writeAll(out, bytes); }, error);
}

bool writeAll(QIODevice& out, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool writeWholeFile(const QString& path, const std::function<bool(QIODevice&, QString*)>& produce, QString* error)
{
    QSaveFile file(path);
    QString reason;
    // commit() in Qt 6.4 misses a failure of the final flush (a full disk): a file smaller than the
    // write buffer would be committed cut short and reported as saved.
    if (!file.open(QIODevice::WriteOnly) || !produce(file, &reason) || !file.flush() || !file.commit()) {
        if (error)
            *error = reason.isEmpty() ? file.errorString() : reason;
        return false;
    }
    return true;
}
