#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Files of every kind the readers take, made here from their bytes so that no fixture is kept in the
// repository and each shows exactly what it holds.
namespace Fixtures {

// One gzip member of `bytes`.
QByteArray gzip(const QByteArray& bytes);
// A zip archive of the members, in order, written by libarchive.
QByteArray zip(const QList<QPair<QString, QByteArray>>& members);
// A tar archive of the members.
QByteArray tar(const QList<QPair<QString, QByteArray>>& members);
// A PDF whose pages show one text line each, with `title` in its Info dictionary.
QByteArray pdf(const QStringList& pages, const QString& title);
// A PDF that opens only with a password.
QByteArray encryptedPdf();
// A DOCX whose body holds the paragraphs, each split into two runs at its middle.
QByteArray docx(const QStringList& paragraphs, const QString& title);
// An XLSX whose shared strings are `cells`, each in a cell of its own.
QByteArray xlsx(const QStringList& cells);
// An ODT of the paragraphs with `title` in its meta.xml.
QByteArray odt(const QStringList& paragraphs, const QString& title);

// A WARC record of `type` with its block.
QByteArray warcRecord(const QByteArray& type, const QByteArray& uri, const QByteArray& date,
    const QByteArray& contentType, const QByteArray& block);
// An HTTP response as a WARC response record holds it.
QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body, bool chunked = false);

} // namespace Fixtures
