#include "clicommand.h"
#include "clistreams.h"
#include "commands.h"
#include "models/emailkey.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

const char mergeUsage[]
    = "usage: qelvo-cli merge [--format tsv|jsonl] [FILE ...]\n"
      "\n"
      "The reduce step after 'qelvo-cli extract addresses' has run over parts of a collection (on\n"
      "several machines, say): reads the rows it wrote from each FILE in turn (standard input when\n"
      "FILE is missing or '-'), as TSV of two or five columns or JSON lines, and writes one row per\n"
      "address (letter case ignored, as the address list removes duplicates): the first row's\n"
      "provenance and the number of rows that named it. TSV (the default) gives the address, how it\n"
      "was found, the title, the source, the locator and the count; jsonl the first row's fields and\n"
      "\"sightings\".\n"
      "\n"
      "Exit status: 0 success, 1 a file could not be read or held a line that is not a row, 2 bad\n"
      "arguments.\n";

QString tsvUnescape(QStringView field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != u'\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const QChar next = field[++i];
        out += next == u't' ? QChar(u'\t') : next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

// A row as extract writes it; nullopt for a line that is not one.
std::optional<QJsonObject> parseRow(const QByteArray& line)
{
    if (line.startsWith('{')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject() || !doc.object().value(QStringLiteral("address")).isString())
            return std::nullopt;
        return doc.object();
    }
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 2 && fields.size() != 5)
        return std::nullopt;
    static const QString names[] = { QStringLiteral("address"), QStringLiteral("foundBy"), QStringLiteral("title"),
        QStringLiteral("source"), QStringLiteral("locator") };
    QJsonObject row;
    for (qsizetype i = 0; i < fields.size(); ++i)
        row.insert(names[i], tsvUnescape(QString::fromUtf8(fields.at(i))));
    if (row.value(names[0]).toString().isEmpty())
        return std::nullopt;
    return row;
}

} // namespace

int cliMerge(const QStringList& args)
{
    Cli::Command command(QStringLiteral("merge"), QString::fromUtf8(mergeUsage));
    command.addOption(QStringLiteral("format"), QStringLiteral("FORMAT"));
    if (const auto status = command.parse(args))
        return *status;
    const QString format = command.parser().value(QStringLiteral("format"));
    if (!format.isEmpty() && format != u"tsv" && format != u"jsonl")
        return command.badArguments(QStringLiteral("unknown format '%1' (tsv or jsonl)").arg(format));
    QStringList files = command.parser().positionalArguments();
    if (files.isEmpty())
        files.append(QStringLiteral("-"));

    QList<QJsonObject> rows;
    QList<qint64> sightings;
    QHash<QString, qsizetype> byKey;
    bool failed = false;
    for (const QString& path : std::as_const(files)) {
        QFile file;
        const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                         : (file.setFileName(path), file.open(QIODevice::ReadOnly));
        if (!opened) {
            Cli::printLine(
                stderr, QStringLiteral("qelvo-cli merge: %1: cannot open: %2").arg(path, file.errorString()));
            failed = true;
            continue;
        }
        qint64 number = 0;
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            ++number;
            if (line.endsWith('\n'))
                line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            const std::optional<QJsonObject> row = parseRow(line);
            if (!row) {
                Cli::printLine(stderr,
                    QStringLiteral("qelvo-cli merge: %1:%2: not a row of extract addresses").arg(path).arg(number));
                failed = true;
                continue;
            }
            const QString key = emailDuplicateKey(row->value(QStringLiteral("address")).toString(), false);
            const auto found = byKey.constFind(key);
            if (found != byKey.constEnd()) {
                sightings[*found] += std::max<qint64>(1, row->value(QStringLiteral("sightings")).toInteger(1));
                continue;
            }
            byKey.insert(key, rows.size());
            rows.append(*row);
            sightings.append(std::max<qint64>(1, row->value(QStringLiteral("sightings")).toInteger(1)));
        }
    }

    QByteArray out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i);
        if (format == u"jsonl") {
            row.insert(QStringLiteral("sightings"), sightings.at(i));
            out += QJsonDocument(row).toJson(QJsonDocument::Compact);
        } else {
            for (const char* name : { "address", "foundBy", "title", "source", "locator" }) {
                Cli::appendTsvField(out, row.value(QLatin1String(name)).toString());
                out += '\t';
            }
            out += QByteArray::number(sightings.at(i));
        }
        out += '\n';
        if (out.size() > (1 << 16)) {
            if (!Cli::writeOut(stdout, out))
                return command.failure(QStringLiteral("cannot write to standard output"));
            out.clear();
        }
    }
    if (!Cli::writeOut(stdout, out))
        return command.failure(QStringLiteral("cannot write to standard output"));
    return failed ? 1 : 0;
}
