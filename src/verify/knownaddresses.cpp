#include "knownaddresses.h"

#include "addresslist.h"
#include "models/emailkey.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QXmlStreamReader>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace {

// No part of a spreadsheet is read past this: a sheet of a million addresses is far smaller.
constexpr qint64 maxPartSize = qint64(512) << 20;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The parts of a zip container that a sheet is read from, by name; nullopt when it is no zip.
std::optional<QMap<QString, QByteArray>> xlsxParts(const QByteArray& bytes, QString* error)
{
    std::unique_ptr<archive, ArchiveCloser> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_memory(zip.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        *error = QStringLiteral("not a spreadsheet (%1)").arg(QString::fromUtf8(archive_error_string(zip.get())));
        return std::nullopt;
    }
    QMap<QString, QByteArray> parts;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        if (name != u"xl/sharedStrings.xml" && !name.startsWith(u"xl/worksheets/sheet"))
            continue;
        QByteArray data;
        char buffer[65536];
        la_ssize_t got = 0;
        while ((got = archive_read_data(zip.get(), buffer, sizeof buffer)) > 0) {
            if (data.size() + got > maxPartSize) {
                *error = QStringLiteral("%1 is larger than %2 MB").arg(name).arg(maxPartSize >> 20);
                return std::nullopt;
            }
            data.append(buffer, got);
        }
        if (got < 0) {
            *error = QStringLiteral("damaged spreadsheet (%1)").arg(QString::fromUtf8(archive_error_string(zip.get())));
            return std::nullopt;
        }
        parts.insert(name, data);
    }
    if (status != ARCHIVE_EOF) {
        *error = QStringLiteral("damaged spreadsheet (%1)").arg(QString::fromUtf8(archive_error_string(zip.get())));
        return std::nullopt;
    }
    return parts;
}

QStringList sharedStrings(const QByteArray& xml)
{
    QStringList out;
    QXmlStreamReader reader(xml);
    QString current;
    bool inItem = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"si") {
            inItem = true;
            current.clear();
        } else if (reader.isStartElement() && reader.name() == u"t" && inItem) {
            current += reader.readElementText();
        } else if (reader.isEndElement() && reader.name() == u"si") {
            inItem = false;
            out.append(current);
        }
    }
    return out;
}

// "B12" → 1 (the column, from 0).
int columnOf(QStringView ref)
{
    int column = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref.at(i).isLetter(); ++i)
        column = column * 26 + (ref.at(i).toUpper().unicode() - u'A' + 1);
    return i == 0 ? -1 : column - 1;
}

// The cells of one sheet, row by row: (column, text).
QList<QList<std::pair<int, QString>>> sheetRows(const QByteArray& xml, const QStringList& strings)
{
    QList<QList<std::pair<int, QString>>> rows;
    QXmlStreamReader reader(xml);
    int column = -1;
    QString type;
    int nextColumn = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == u"row") {
            rows.append(QList<std::pair<int, QString>>());
            nextColumn = 0;
        } else if (reader.name() == u"c" && !rows.isEmpty()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            column = attributes.hasAttribute(QStringLiteral("r")) ? columnOf(attributes.value(QStringLiteral("r")))
                                                                  : nextColumn;
            nextColumn = column + 1;
            type = attributes.value(QStringLiteral("t")).toString();
        } else if ((reader.name() == u"v" || reader.name() == u"t") && !rows.isEmpty() && column >= 0) {
            const QString value = reader.readElementText();
            if (type == u"s") {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (ok && index >= 0 && index < strings.size())
                    rows.last().append({ column, strings.at(index) });
            } else {
                rows.last().append({ column, value });
            }
        }
    }
    return rows;
}

} // namespace

void KnownAddresses::add(const QString& address)
{
    m_keys.insert(emailDuplicateKey(address.trimmed(), false));
}

bool KnownAddresses::contains(const QString& address) const
{
    return !m_keys.isEmpty() && m_keys.contains(emailDuplicateKey(address, false));
}

QString KnownAddresses::sessionKey()
{
    return QStringLiteral("verify.known");
}

QString KnownAddresses::sessionValue() const
{
    // Sorted, so that the same set is the same value and a session is not rewritten for nothing.
    QStringList keys(m_keys.cbegin(), m_keys.cend());
    keys.sort();
    return keys.join(u'\n');
}

void KnownAddresses::addSessionValue(const QString& value)
{
    for (const QString& key : value.split(u'\n', Qt::SkipEmptyParts))
        m_keys.insert(key);
}

qsizetype KnownAddresses::load(const QString& path, QString* error)
{
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        *error = path + QStringLiteral(": is a directory");
        return -1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return -1;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return -1;
    }
    QString why;
    const qsizetype count = loadBytes(bytes, path, &why);
    if (count < 0)
        *error = path + QStringLiteral(": ") + why;
    return count;
}

qsizetype KnownAddresses::loadBytes(const QByteArray& bytes, const QString& name, QString* error)
{
    qsizetype count = 0;
    if (name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
        const std::optional<QMap<QString, QByteArray>> parts = xlsxParts(bytes, error);
        if (!parts)
            return -1;
        const QStringList strings = sharedStrings(parts->value(QStringLiteral("xl/sharedStrings.xml")));
        bool anySheet = false;
        for (auto it = parts->begin(); it != parts->end(); ++it) {
            if (!it.key().startsWith(u"xl/worksheets/sheet"))
                continue;
            anySheet = true;
            const QList<QList<std::pair<int, QString>>> rows = sheetRows(it.value(), strings);
            // The column 邮箱 of the export, else the first.
            int column = 0;
            if (!rows.isEmpty()) {
                for (const auto& cell : rows.first()) {
                    if (cell.second.trimmed() == u"邮箱")
                        column = cell.first;
                }
            }
            for (const auto& row : rows) {
                for (const auto& cell : row) {
                    if (cell.first == column && cell.second.contains(u'@')) {
                        add(cell.second.trimmed());
                        ++count;
                    }
                }
            }
        }
        if (!anySheet) {
            *error = QStringLiteral("the spreadsheet holds no sheet");
            return -1;
        }
        return count;
    }
    const AddressList list = AddressList::read(bytes);
    for (const AddressList::Line& line : list.addresses)
        add(line.address);
    return list.addresses.size();
}
