#pragma once

#include "exportwriters.h"
#include "models/emailhit.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class EmailListModel;
class Prompter;

// Saving and clearing the e-mail list as a whole.
class EmailExport : public QObject {
    Q_OBJECT
public:
    EmailExport(EmailListModel& emails, Prompter& prompter, QObject* parent = nullptr);

    // The save dialog's initial directory (CommonDialog1), set once at start-up.
    void setDirectory(const QString& directory) { m_directory = directory; }
    QString directory() const { return m_directory; }

    // Asks for a file and writes every address to it, or with `only` those rows (some of the list's,
    // taken before a dialog let a scan change it). Returns true when a file was written.
    bool exportEmails(const std::optional<QList<EmailHit>>& only = std::nullopt);
    void clearEmails();

    // The literal mode says what 1.0 said after an export ("共保存N个IP地址").
    void setLiteral(bool literal) { m_literal = literal; }
    // The columns that the CSV and XLSX exports write after theirs, asked at each export (the
    // verdicts, while the window has them); none: the exports' own columns only.
    void setExtraColumns(std::function<ExportWriters::ExtraColumns()> columns) { m_extraColumns = std::move(columns); }

    // The file's bytes: every address followed by CR LF, GBK-compatible, no byte-order mark.
    static QByteArray fileBytes(const EmailListModel& emails);
    static QByteArray fileBytes(const QList<EmailHit>& rows);

signals:
    void status1Changed(const QString& text);

private:
    EmailListModel& m_emails;
    Prompter& m_prompter;
    QString m_directory;
    bool m_literal = false;
    std::function<ExportWriters::ExtraColumns()> m_extraColumns;
};
