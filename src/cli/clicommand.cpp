#include "clicommand.h"

#include "clistreams.h"

#include <QFile>
#include <cstdio>

namespace Cli {

Command::Command(QString name, QString usage)
    : m_name(std::move(name))
    , m_usage(std::move(usage))
{
    m_parser.addOption(QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") }, QString()));
}

void Command::addOption(const QString& name, const QString& valueName)
{
    m_parser.addOption(QCommandLineOption(name, QString(), valueName));
}

void Command::allowValueList(const QString& name)
{
    m_valueLists.append(name);
}

// QCommandLineParser takes one value per option, so each further value gets the option's name
// again: with `task` as a value list, `--task a b c` becomes `--task a --task=b --task=c`.
QStringList Command::spreadValueLists(const QStringList& args) const
{
    QStringList out;
    QString listing; // the option whose further values the next plain words are
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // After `--` plain words are no option's values, so the rest is copied as it stands.
        if (a == QLatin1String("--")) {
            out += args.mid(i);
            break;
        }
        // A lone "-" counts as a value, since readFileOrStdin takes it for standard input.
        const bool isOption = a.size() > 1 && a.startsWith(u'-');
        if (!listing.isEmpty() && !isOption) {
            out.append(QStringLiteral("--") + listing + u'=' + a);
            continue;
        }
        listing.clear();
        out.append(a);
        for (const QString& name : m_valueLists) {
            const QString option = QStringLiteral("--") + name;
            // The first value is copied whatever it starts with. If there is none, the option
            // stays alone and the parser reports the missing value.
            if (a == option && i + 1 < args.size()) {
                out.append(args.at(++i));
                listing = name;
            } else if (a.startsWith(option + u'=')) {
                listing = name;
            }
        }
    }
    return out;
}

std::optional<int> Command::parse(const QStringList& args)
{
    // The parser skips the first item as the program name, so without one here the first real
    // argument would be lost.
    const bool parsed = m_parser.parse(QStringList { QStringLiteral("qelvo-cli") } + spreadValueLists(args));
    // Help wins over any other mistake on the line, as a user asking for it wants the usage.
    if (m_parser.isSet(QStringLiteral("help"))) {
        writeOut(stdout, m_usage.toUtf8());
        return 0;
    }
    if (parsed)
        return std::nullopt;
    const QStringList unknown = m_parser.unknownOptionNames();
    // Unknown names come without their dashes, which are put back by length: `-x`, but `--name`.
    if (!unknown.isEmpty()) {
        const QString& first = unknown.first();
        return badArguments(QStringLiteral("unknown option '")
            + (first.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + first + u'\'');
    }
    // QCommandLineParser's own wording, "Missing value after '--task'.", in the style of ours.
    QString message = m_parser.errorText();
    if (message.endsWith(u'.'))
        message.chop(1);
    if (!message.isEmpty())
        message[0] = message[0].toLower();
    return badArguments(message);
}

int Command::badArguments(const QString& message) const
{
    printLine(stderr,
        QStringLiteral("qelvo-cli ") + m_name + QStringLiteral(": ") + message + QStringLiteral(" (try 'qelvo-cli ")
            + m_name + QStringLiteral(" --help')"));
    return 2;
}

int Command::failure(const QString& message) const
{
    printLine(stderr, QStringLiteral("qelvo-cli ") + m_name + QStringLiteral(": ") + message);
    return 1;
}

std::optional<QByteArray> readFileOrStdin(const QString& path, QString* error)
{
    const bool fromStdin = path.isEmpty() || path == u"-";
    QFile file;
    const bool opened
        = fromStdin ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    QByteArray bytes;
    if (opened)
        bytes = file.readAll();
    // readAll reports no failure itself, so the file's error state is checked after it. An empty
    // file is a success with empty bytes; only a failure gives nullopt and writes to error, which
    // must not be null.
    if (!opened || file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read ") + (fromStdin ? QStringLiteral("standard input") : path)
            + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace Cli
