#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace Cli {

// One command's arguments, read by the rules every command shares: `--name VALUE` and
// `--name=VALUE` alike, options before or after the other arguments, `--` ends the options,
// `--help`/`-h` prints the command's usage on standard output (exit status 0), and any mistake is
// one line "qelvo-cli COMMAND: MESSAGE (try 'qelvo-cli COMMAND --help')" with exit status 2.
class Command {
public:
    Command(QString name, QString usage);

    const QString& name() const { return m_name; }
    QCommandLineParser& parser() { return m_parser; }
    const QCommandLineParser& parser() const { return m_parser; }

    // Adds `--name VALUE` (or a flag when `valueName` is empty).
    void addOption(const QString& name, const QString& valueName = {});
    // Lets `--name A B C` stand for `--name A --name B --name C`: the words after the option's
    // value, up to the next option, are further values of it.
    void allowValueList(const QString& name);

    // nullopt when the command goes on; otherwise the exit status to return at once: 0 after
    // printing the usage, 2 after reporting bad arguments.
    std::optional<int> parse(const QStringList& args);

    // Reports `message` as bad arguments; returns 2.
    int badArguments(const QString& message) const;
    // Reports `message` as a failure of the command; returns 1.
    int failure(const QString& message) const;

private:
    QStringList spreadValueLists(const QStringList& args) const;

    QString m_name;
    QString m_usage;
    QCommandLineParser m_parser;
    QStringList m_valueLists;
};

// The bytes of the file at `path`, or of standard input when `path` is empty or "-". nullopt with
// `error` "cannot read NAME: REASON" when it cannot be read.
std::optional<QByteArray> readFileOrStdin(const QString& path, QString* error);

} // namespace Cli
