#include "clioutput.h"
#include "commands.h"
#include "core/addressextract.h"
#include "core/pagedecode.h"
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
      "  addresses the page's addresses, hidden ones included, one per line: the address, a tab and\n"
      "            how it was found (text, entity, mailto, cfemail, spelled, fullwidth or hash).\n"
      "            Without --charset the page is decoded by its byte-order mark, then its <meta>\n"
      "            charset, else as UTF-8 when valid and GB18030 otherwise\n"
      "  emails    every match of the e-mail address pattern, each followed by CR LF\n"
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

bool writeOut(const QByteArray& out)
{
    return std::fwrite(out.constData(), 1, size_t(out.size()), stdout) == size_t(out.size())
        && std::fflush(stdout) == 0;
}

int writeAddresses(const QByteArray& bytes, const std::optional<QString>& charset)
{
    QString text;
    if (charset) {
        std::optional<QString> decoded = decodeAs(bytes, charset->toLatin1());
        if (!decoded)
            return badArguments(QStringLiteral("unknown charset '%1'").arg(*charset));
        text = std::move(*decoded);
    } else {
        text = decodePage(bytes, QByteArray()).text;
    }
    QByteArray out;
    for (const FoundAddress& row : extractAddresses(text))
        out += CliOutput::tsvEscape(row.address).toUtf8() + '\t' + row.foundBy.toUtf8() + '\n';
    if (!writeOut(out))
        return failure(QStringLiteral("cannot write to standard output"));
    return 0;
}

} // namespace

int cliExtract(const QStringList& args)
{
    QString kind;
    QString path;
    bool havePath = false;
    QString charset;
    bool charsetGiven = false;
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
            charsetGiven = true;
        } else if (arg.startsWith(u"--charset=")) {
            charset = arg.mid(10);
            charsetGiven = true;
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
    static const QStringList kinds { QStringLiteral("addresses"), QStringLiteral("emails"), QStringLiteral("links"),
        QStringLiteral("charset"), QStringLiteral("unescape"), QStringLiteral("title") };
    if (kind.isEmpty())
        return badArguments(QStringLiteral("missing KIND (addresses, emails, links, charset, unescape or title)"));
    if (!kinds.contains(kind))
        return badArguments(
            QStringLiteral("unknown KIND '%1' (addresses, emails, links, charset, unescape or title)").arg(kind));
    if (charsetGiven && charset.isEmpty())
        return badArguments(QStringLiteral("--charset needs a charset name"));

    QString readError;
    const std::optional<QByteArray> bytes = readInput(path, &readError);
    if (!bytes)
        return failure(
            QStringLiteral("cannot read %1: %2").arg(havePath ? path : QStringLiteral("standard input"), readError));
    if (kind == u"addresses")
        return writeAddresses(*bytes, charsetGiven ? std::optional<QString>(charset) : std::nullopt);
    const std::optional<QString> text = BytesToText(*bytes, charsetGiven ? charset : QStringLiteral("UTF-8"));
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

    if (!writeOut(result->toUtf8()))
        return failure(QStringLiteral("cannot write to standard output"));
    return 0;
}
