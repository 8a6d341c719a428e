#include "clioutput.h"
#include "commands.h"
#include "core/pagetext.h"
#include "core/textextract.h"

#include <QFile>
#include <cstdio>

namespace {

const char extractUsage[]
    = "usage: qelvo-cli extract KIND [--charset NAME] [FILE]\n"
      "\n"
      "Reads FILE (standard input when FILE is missing or '-') as bytes, decodes them in the charset\n"
      "NAME (default UTF-8; GB2312 is read as GB18030) and writes one result to standard output, UTF-8\n"
      "encoded, exactly as the operation returns it. KIND is one of:\n"
      "  emails    every e-mail address, each followed by CR LF\n"
      "  links     every http or https link, each followed by CR LF\n"
      "  charset   the meta tags that name a charset, each followed by CR LF\n"
      "  unescape  the text trimmed of spaces, every \\uXXXX replaced (exit 1 on a malformed escape)\n"
      "  title     every <title>...</title> element, each followed by CR LF\n"
      "\n"
      "Exit status: 0 success, 1 failure, 2 bad arguments.\n";

const QString cmd = QStringLiteral("extract");

int badArguments(const QString& message)
{
    return CliOutput::badArguments(cmd, message);
}

int failure(const QString& message)
{
    return CliOutput::failure(cmd, message);
}

std::optional<QByteArray> readInput(const QString& path, QString* error)
{
    QFile file;
    const bool opened = path.isEmpty() || path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                                       : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace

int cliExtract(const QStringList& args)
{
    QString kind;
    QString path;
    bool havePath = false;
    QString charset = QStringLiteral("UTF-8");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--help" || arg == u"-h") {
            std::fputs(extractUsage, stdout);
            return 0;
        }
        if (arg == u"--charset") {
            if (++i == args.size())
                return badArguments(QStringLiteral("--charset needs a charset name"));
            charset = args[i];
        } else if (arg.startsWith(u"--charset=")) {
            charset = arg.mid(10);
        } else if (arg.startsWith(u'-') && arg != u"-") {
            return badArguments(QStringLiteral("unknown option '%1'").arg(arg));
        } else if (kind.isEmpty()) {
            kind = arg;
        } else if (!havePath) {
            path = arg;
            havePath = true;
        } else {
            return badArguments(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    static const QStringList kinds { QStringLiteral("emails"), QStringLiteral("links"), QStringLiteral("charset"),
        QStringLiteral("unescape"), QStringLiteral("title") };
    if (kind.isEmpty())
        return badArguments(QStringLiteral("missing KIND (emails, links, charset, unescape or title)"));
    if (!kinds.contains(kind))
        return badArguments(QStringLiteral("unknown KIND '%1' (emails, links, charset, unescape or title)").arg(kind));
    if (charset.isEmpty())
        return badArguments(QStringLiteral("--charset needs a charset name"));

    QString readError;
    const std::optional<QByteArray> bytes = readInput(path, &readError);
    if (!bytes)
        return failure(
            QStringLiteral("cannot read %1: %2").arg(havePath ? path : QStringLiteral("standard input"), readError));
    const std::optional<QString> text = BytesToText(*bytes, charset);
    if (!text)
        return badArguments(QStringLiteral("unknown charset '%1'").arg(charset));

    std::optional<QString> result;
    if (kind == u"emails")
        result = ExtractEmails(*text);
    else if (kind == u"links")
        result = ExtractLinks(*text);
    else if (kind == u"charset")
        result = RegExpTesthtml(*text);
    else if (kind == u"unescape")
        result = UnescapeUnicode(*text);
    else
        result = body(*text, QStringLiteral(R"(<title>[\s\S]*?/title>)"), true);
    if (!result) {
        return failure(kind == u"unescape" ? QStringLiteral("malformed \\u escape (four hexadecimal digits expected)")
                                           : QStringLiteral("the pattern engine gave up on this text"));
    }

    const QByteArray out = result->toUtf8();
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()) || std::fflush(stdout) != 0)
        return failure(QStringLiteral("cannot write to standard output"));
    return 0;
}
