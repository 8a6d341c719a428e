#include "clicommand.h"
#include "cliextractfiles.h"
#include "clistreams.h"
#include "commands.h"
#include "core/addressextract.h"
#include "core/byteaddresses.h"
#include "core/pagedecode.h"
#include "core/pagetext.h"
#include "core/textextract.h"

#include <QFile>
#include <cstdio>

namespace {

const char extractUsage[]
    = "usage: qelvo-cli extract KIND [--charset NAME] [FILE]\n"
      "       qelvo-cli extract addresses [PATH ...] [--recursive] [--include GLOB] [--exclude GLOB]\n"
      "                                   [--format tsv|jsonl] [--session FILE]\n"
      "\n"
      "Reads FILE (standard input when FILE is missing or '-') as bytes, decodes them in the charset\n"
      "NAME (default UTF-8; GB2312 is read as GB18030) and writes one result to standard output, UTF-8\n"
      "encoded, exactly as the operation returns it. KIND is one of:\n"
      "  addresses the page's addresses, hidden ones included, one per line: the address, a tab and\n"
      "            how it was found (text, entity, mailto, cfemail, spelled, fullwidth, hash or\n"
      "            script, for what the page's own scripts write).\n"
      "            Without --charset the page is decoded by its byte-order mark, then its <meta>\n"
      "            charset, else as UTF-8 when valid and GB18030 otherwise\n"
      "  emails    every match of the e-mail address pattern, each followed by CR LF\n"
      "  links     every http or https link, each followed by CR LF\n"
      "  charset   the meta tags that name a charset, each followed by CR LF\n"
      "  unescape  the text trimmed of spaces, every \\uXXXX replaced (exit 1 on a malformed escape)\n"
      "  title     every <title>...</title> element, each followed by CR LF\n"
      "\n"
      "addresses without --charset reads files of every kind it knows by their content: saved pages\n"
      "(their scripts run as in a scan), .eml and .mbox mail, PDF, DOCX/XLSX/PPTX/ODT/ODS, WARC and\n"
      ".warc.gz archives, and any of them gzip-compressed. A folder gives its files (sorted by name),\n"
      "--recursive its subfolders too; --include and --exclude (repeatable) choose the files walked by\n"
      "a glob on their name, or on their path below the folder when the glob holds a '/'. Files are\n"
      "read on every core and their rows written in the order of the files. With --format (tsv or\n"
      "jsonl) or more than one file, each row also gives the title, the source (a file:// URL or a\n"
      "WARC record's target URI) and the locator within it. A file or part that cannot be read is one\n"
      "line on standard error with its path, locator and reason, and the exit status is then 1.\n"
      "--session FILE keeps each file's rows as it is done; the same command run again after an\n"
      "interruption goes on at the first file not done and writes the rows of the whole run.\n"
      "\n"
      "Exit status: 0 success, 1 failure, 2 bad arguments.\n";

// What one KIND works on.
struct Request {
    const Cli::Command& command;
    QByteArray bytes;
    std::optional<QString> charset; // as --charset names it; nullopt without the option
};

using TextOperation = std::optional<QString> (*)(const QString& text);

// Decodes the input (UTF-8 unless --charset says otherwise), applies `operation` and writes what
// it returns; `refusal` is the failure when it returns nothing.
int writeTextResult(const Request& request, TextOperation operation, const QString& refusal)
{
    const QString charset = request.charset.value_or(QStringLiteral("UTF-8"));
    const std::optional<QString> text = BytesToText(request.bytes, charset);
    if (!text)
        return request.command.badArguments(QStringLiteral("unknown charset '%1'").arg(charset));
    const std::optional<QString> result = operation(*text);
    if (!result)
        return request.command.failure(refusal);
    if (!Cli::writeOut(stdout, result->toUtf8()))
        return request.command.failure(QStringLiteral("cannot write to standard output"));
    return 0;
}

QString patternGaveUp()
{
    return QStringLiteral("the pattern engine gave up on this text");
}

int emails(const Request& request)
{
    return writeTextResult(request, ExtractEmails, patternGaveUp());
}

int links(const Request& request)
{
    return writeTextResult(request, ExtractLinks, patternGaveUp());
}

int charsetTags(const Request& request)
{
    return writeTextResult(
        request, [](const QString& text) -> std::optional<QString> { return RegExpTesthtml(text); }, patternGaveUp());
}

int unescape(const Request& request)
{
    return writeTextResult(
        request, UnescapeUnicode, QStringLiteral("malformed \\u escape (four hexadecimal digits expected)"));
}

int titles(const Request& request)
{
    return writeTextResult(
        request,
        [](const QString& text) -> std::optional<QString> {
            return body(text, QStringLiteral(R"(<title>[\s\S]*?/title>)"), true);
        },
        patternGaveUp());
}

// The pipeline's rows: the address, a tab, how it was found. Without --charset the page is decoded
// by its own declaration, as a scan decodes it.
int addresses(const Request& request)
{
    QList<FoundAddress> rows;
    if (!request.charset) {
        rows = extractAddressesFromBytes(request.bytes, choosePageDecoding(request.bytes, QByteArray()), false);
    } else if (const std::optional<PageDecoding> decoding = decodingForLabel(request.charset->toLatin1())) {
        rows = extractAddressesFromBytes(request.bytes, *decoding, false);
    } else {
        // A name outside the label table that the converter may still know.
        const std::optional<QString> decoded = decodeAs(request.bytes, request.charset->toLatin1());
        if (!decoded)
            return request.command.badArguments(QStringLiteral("unknown charset '%1'").arg(*request.charset));
        rows = extractAddresses(*decoded);
    }
    QByteArray out;
    out.reserve(rows.size() * 40);
    for (const FoundAddress& row : std::as_const(rows)) {
        Cli::appendTsvField(out, row.address);
        out += '\t';
        Cli::appendTsvField(out, row.foundBy);
        out += '\n';
    }
    if (!Cli::writeOut(stdout, out))
        return request.command.failure(QStringLiteral("cannot write to standard output"));
    return 0;
}

struct Kind {
    const char* name;
    int (*run)(const Request& request);
};

constexpr Kind kinds[] = {
    { "addresses", addresses },
    { "emails", emails },
    { "links", links },
    { "charset", charsetTags },
    { "unescape", unescape },
    { "title", titles },
};

// "emails, links, ... or title", for the messages that name the kinds.
QString kindNames()
{
    QStringList names;
    for (const Kind& kind : kinds)
        names.append(QLatin1String(kind.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

int Cli::extractCommand(const QStringList& args, ExtractionJournalOpener openJournal)
{
    Cli::Command command(QStringLiteral("extract"), QString::fromUtf8(extractUsage));
    command.addOption(QStringLiteral("charset"), QStringLiteral("NAME"));
    command.addOption(QStringLiteral("recursive"));
    command.addOption(QStringLiteral("include"), QStringLiteral("GLOB"));
    command.addOption(QStringLiteral("exclude"), QStringLiteral("GLOB"));
    command.addOption(QStringLiteral("format"), QStringLiteral("FORMAT"));
    command.addOption(QStringLiteral("session"), QStringLiteral("FILE"));
    if (const auto status = command.parse(args))
        return *status;

    const QStringList words = command.parser().positionalArguments();
    if (words.isEmpty())
        return command.badArguments(QStringLiteral("missing KIND (%1)").arg(kindNames()));
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
        if (words.first() == QLatin1String(k.name))
            kind = &k;
    }
    if (!kind)
        return command.badArguments(QStringLiteral("unknown KIND '%1' (%2)").arg(words.first(), kindNames()));
    std::optional<QString> charset;
    if (command.parser().isSet(QStringLiteral("charset"))) {
        charset = command.parser().value(QStringLiteral("charset"));
        if (charset->isEmpty())
            return command.badArguments(QStringLiteral("--charset needs a charset name"));
    }
    // Every kind of file, as many as are named, goes through the readers; a charset forced on the
    // bytes keeps the one stream as it was.
    if (kind->run == addresses && !charset) {
        Cli::SourceExtraction extraction;
        extraction.paths = words.mid(1);
        extraction.recursive = command.parser().isSet(QStringLiteral("recursive"));
        extraction.include = command.parser().values(QStringLiteral("include"));
        extraction.exclude = command.parser().values(QStringLiteral("exclude"));
        if (command.parser().isSet(QStringLiteral("format"))) {
            extraction.format = command.parser().value(QStringLiteral("format"));
            if (extraction.format != u"tsv" && extraction.format != u"jsonl")
                return command.badArguments(
                    QStringLiteral("unknown format '%1' (tsv or jsonl)").arg(*extraction.format));
        }
        if (command.parser().isSet(QStringLiteral("session"))) {
            extraction.sessionPath = command.parser().value(QStringLiteral("session"));
            if (extraction.sessionPath.isEmpty())
                return command.badArguments(QStringLiteral("--session needs a file name"));
        }
        return Cli::extractAddressesFromSources(command, extraction, openJournal);
    }
    for (const char* option : { "recursive", "include", "exclude", "format", "session" }) {
        if (command.parser().isSet(QLatin1String(option)))
            return command.badArguments(
                QStringLiteral("--%1 is for addresses without --charset").arg(QLatin1String(option)));
    }
    if (words.size() > 2)
        return command.badArguments(QStringLiteral("unexpected argument '%1'").arg(words.at(2)));

    // A file is mapped rather than copied: the addresses are looked for in a small part of it.
    QFile file(words.value(1));
    if (kind->run == addresses && !words.value(1).isEmpty() && words.value(1) != u"-" && file.open(QIODevice::ReadOnly)
        && file.size() > 0) {
        if (const uchar* mapped = file.map(0, file.size())) {
            const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size());
            return kind->run(Request { command, bytes, charset });
        }
    }
    QString error;
    std::optional<QByteArray> bytes = Cli::readFileOrStdin(words.value(1), &error);
    if (!bytes)
        return command.failure(error);
    return kind->run(Request { command, std::move(*bytes), charset });
}

int cliExtract(const QStringList& args)
{
    return Cli::extractCommand(args, nullptr);
}
