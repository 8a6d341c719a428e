#include "emailexport.h"

#include "base/appconfig.h"
#include "base/prompter.h"
#include "exportwriters.h"
#include "models/emaillistmodel.h"

#include <QFileInfo>

EmailExport::EmailExport(EmailListModel& emails, Prompter& prompter, QObject* parent)
    : QObject(parent)
    , m_emails(emails)
    , m_prompter(prompter)
{
}

QByteArray EmailExport::fileBytes(const EmailListModel& emails)
{
    return fileBytes(emails.rows());
}

QByteArray EmailExport::fileBytes(const QList<EmailHit>& rows)
{
    return ExportWriters::textBytes(rows);
}

bool EmailExport::exportEmails(const std::optional<QList<EmailHit>>& only)
{
    Prompter& prompter = m_prompter;
    const EmailListModel& emails = m_emails;
    if (emails.count() == 0 || (only && only->isEmpty())) {
        prompter.message(QStringLiteral("确认不保存任何任务？"), Prompter::Kind::Application);
        return false;
    }

    const std::optional<QString> chosen = prompter.saveFileName(
        { QStringLiteral("保存邮件地址"), m_directory, QStringLiteral("newemail.txt"), ExportWriters::dialogFilter() });
    if (!chosen || chosen->isEmpty())
        return false;
    const QString path = *chosen;

    if (QFileInfo::exists(path) && !prompter.askYesNo(QStringLiteral("文件已经存在,是否覆盖？")))
        return false;

    // The rows are taken as they stand now; a scan may append more after this handler returns.
    const QList<EmailHit>& written = only ? *only : emails.rows();
    const qsizetype rows = written.size();
    QString reason;
    // The type follows the name's suffix: .csv and .xlsx keep where each address came from.
    if (!ExportWriters::write(
            path, written, &reason, m_extraColumns ? m_extraColumns() : ExportWriters::ExtraColumns())) {
        // Saying nothing here would let the user believe the addresses were saved.
        prompter.message(
            QStringLiteral("邮件地址没有保存到") + path + QStringLiteral("：") + reason, Prompter::Kind::Application);
        return false;
    }

    // 1.0 called them IP addresses; they are e-mail addresses.
    emit status1Changed(QStringLiteral("共保存") + QString::number(rows)
        + (m_literal ? QStringLiteral("个IP地址") : QStringLiteral("个邮件地址")));
    return true;
}

void EmailExport::clearEmails()
{
    m_emails.clear();
}
