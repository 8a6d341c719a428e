#include "clistreams.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>

namespace Cli {

namespace {

    struct Pending {
        QByteArray lines; // for standard error
        bool flushPosted = false;
        bool stdoutDirty = false;
        bool atExit = false;
    };

    Pending& pending()
    {
        static Pending p;
        return p;
    }

    void flushNow()
    {
        Pending& p = pending();
        p.flushPosted = false;
        flushLines();
        if (p.stdoutDirty) {
            p.stdoutDirty = false;
            std::fflush(stdout);
        }
    }

    void flushSoon()
    {
        Pending& p = pending();
        if (!p.atExit) {
            p.atExit = true;
            std::atexit(flushNow);
        }
        if (p.flushPosted)
            return;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            p.flushPosted = true;
            QTimer::singleShot(0, app, flushNow);
        } else {
            flushNow();
        }
    }

} // namespace

bool writeOutSoon(std::FILE* out, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    if (out == stdout)
        pending().stdoutDirty = true;
    flushSoon();
    return !std::ferror(out);
}

void printLineSoon(const QString& line)
{
    pending().lines += line.toUtf8() + '\n';
    flushSoon();
}

void flushLines()
{
    QByteArray& lines = pending().lines;
    if (lines.isEmpty())
        return;
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stderr);
    lines.clear();
}

bool writeOut(std::FILE* out, const QByteArray& bytes)
{
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out)
        == static_cast<size_t>(bytes.size())
        && std::fflush(out) == 0;
}

void printLine(std::FILE* out, const QString& line)
{
    if (out == stderr)
        flushLines();
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
}

QString tsvEscape(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        default:
            out += c;
        }
    }
    return out;
}

void appendTsvField(QByteArray& out, QStringView field)
{
    // Addresses are ASCII without any of the escaped characters: they are copied as they are.
    const qsizetype old = out.size();
    out.resize(old + field.size());
    char* d = out.data() + old;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t u = field[i].unicode();
        if (u >= 0x80 || u == u'\\' || u == u'\t' || u == u'\r' || u == u'\n') {
            // The rest is encoded first and escaped after: the escaped characters are ASCII, which UTF-8
            // never uses inside a longer sequence.
            out.truncate(old + i);
            const QByteArray rest = field.sliced(i).toUtf8();
            for (const char c : rest) {
                switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                default:
                    out += c;
                }
            }
            return;
        }
        *d++ = char(u);
    }
}

} // namespace Cli
