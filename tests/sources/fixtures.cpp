#include "fixtures.h"

#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

namespace Fixtures {

QByteArray gzip(const QByteArray& bytes)
{
    z_stream z {};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(bytes.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

namespace {

    la_ssize_t appendTo(archive*, void* data, const void* buffer, size_t length)
    {
        static_cast<QByteArray*>(data)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
        return static_cast<la_ssize_t>(length);
    }

} // namespace

namespace {

    QByteArray archiveOf(const QList<QPair<QString, QByteArray>>& members, int (*setFormat)(archive*))
    {
        QByteArray out;
        archive* a = archive_write_new();
        setFormat(a);
        archive_write_set_bytes_in_last_block(a, 1);
        archive_write_open(a, &out, nullptr, appendTo, nullptr);
        for (const auto& [name, bytes] : members) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, bytes.size());
            archive_write_header(a, entry);
            archive_write_data(a, bytes.constData(), static_cast<size_t>(bytes.size()));
            archive_entry_free(entry);
        }
        archive_write_close(a);
        archive_write_free(a);
        return out;
    }

} // namespace

QByteArray zip(const QList<QPair<QString, QByteArray>>& members)
{
    return archiveOf(members, archive_write_set_format_zip);
}

QByteArray tar(const QList<QPair<QString, QByteArray>>& members)
{
    return archiveOf(members, archive_write_set_format_pax_restricted);
}

namespace {

    // A PDF of the numbered objects with a correct cross-reference table.
    QByteArray pdfOf(const QList<QByteArray>& objects, const QByteArray& trailerExtra)
    {
        QByteArray out("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra
            + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

} // namespace

QByteArray pdf(const QStringList& pages, const QString& title)
{
    // 1 catalog, 2 pages, 3 font, 4 info, then a page and its content for each page.
    QList<QByteArray> objects;
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(5 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>"
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
            << "<< /Title (" + title.toLatin1() + ") >>";
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QByteArray stream = "BT /F1 12 Tf 72 720 Td (" + pages.at(i).toLatin1() + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents "
                + QByteArray::number(6 + 2 * i) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    }
    return pdfOf(objects, "/Info 4 0 R");
}

QByteArray encryptedPdf()
{
    // A standard security handler whose user password is not empty: the owner and user keys are of a
    // password this file does not know, so nothing opens it.
    const QByteArray key32 = QByteArray(32, '\x5a').toHex();
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
            << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
            << "<< /Filter /Standard /V 1 /R 2 /O <" + key32 + "> /U <" + key32 + "> /P -4 >>";
    return pdfOf(objects, "/Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");
}

QByteArray docx(const QStringList& paragraphs, const QString& title)
{
    QByteArray body;
    for (const QString& paragraph : paragraphs) {
        const QByteArray text = paragraph.toUtf8();
        const qsizetype half = text.size() / 2;
        body += "<w:p><w:r><w:t>" + text.left(half) + "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + text.mid(half)
            + "</w:t></w:r></w:p>";
    }
    return zip({
        { QStringLiteral("[Content_Types].xml"),
            "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>" },
        { QStringLiteral("_rels/.rels"), "<?xml version=\"1.0\"?><Relationships/>" },
        { QStringLiteral("word/document.xml"),
            "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
            "main\"><w:body>"
                + body + "</w:body></w:document>" },
        { QStringLiteral("word/styles.xml"), "<w:styles><w:style>style@example.cn</w:style></w:styles>" },
        { QStringLiteral("docProps/core.xml"),
            "<?xml version=\"1.0\"?><cp:coreProperties xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>"
                + title.toUtf8() + "</dc:title></cp:coreProperties>" },
    });
}

QByteArray xlsx(const QStringList& cells)
{
    QByteArray strings;
    for (const QString& cell : cells)
        strings += "<si><t>" + cell.toUtf8() + "</t></si>";
    return zip({
        { QStringLiteral("[Content_Types].xml"), "<?xml version=\"1.0\"?><Types/>" },
        { QStringLiteral("xl/workbook.xml"), "<?xml version=\"1.0\"?><workbook><sheets/></workbook>" },
        { QStringLiteral("xl/sharedStrings.xml"),
            "<?xml version=\"1.0\"?><sst count=\"" + QByteArray::number(cells.size()) + "\">" + strings + "</sst>" },
    });
}

QByteArray odt(const QStringList& paragraphs, const QString& title)
{
    QByteArray body;
    for (const QString& paragraph : paragraphs)
        body += "<text:p text:style-name=\"P1\">" + paragraph.toUtf8() + "</text:p>";
    return zip({
        { QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text" },
        { QStringLiteral("content.xml"),
            "<?xml version=\"1.0\"?><office:document-content><office:body><office:text>" + body
                + "</office:text></office:body></office:document-content>" },
        { QStringLiteral("meta.xml"),
            "<?xml version=\"1.0\"?><office:document-meta><office:meta><dc:title>" + title.toUtf8()
                + "</dc:title></office:meta></office:document-meta>" },
        { QStringLiteral("META-INF/manifest.xml"), "<manifest:manifest/>" },
    });
}

QByteArray warcRecord(const QByteArray& type, const QByteArray& uri, const QByteArray& date,
    const QByteArray& contentType, const QByteArray& block)
{
    QByteArray out = "WARC/1.1\r\nWARC-Type: " + type
        + "\r\nWARC-Record-ID: <urn:uuid:" + QByteArray::number(qHash(block), 16) + ">\r\n";
    if (!uri.isEmpty())
        out += "WARC-Target-URI: " + uri + "\r\n";
    out += "WARC-Date: " + date + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(block.size()) + "\r\n\r\n" + block + "\r\n\r\n";
    return out;
}

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body, bool chunked)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType + "\r\n";
    if (!chunked)
        return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    out += "Transfer-Encoding: chunked\r\n\r\n";
    const qsizetype half = body.size() / 2;
    for (const QByteArray& piece : { body.left(half), body.mid(half) })
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    return out + "0\r\n\r\n";
}

} // namespace Fixtures
