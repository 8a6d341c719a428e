#include "emailexport.h"

#include "core/appconfig.h"
#include "core/prompter.h"
#include "emaillistmodel.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

EmailExport::EmailExport(Workspace& workspace)
    : m_ws(workspace)
{
}

QByteArray EmailExport::fileBytes(const EmailListModel& emails)
{
    QString text;
    for (const EmailHit& hit : emails.rows())
        text += hit.address + u"\r\n";
    // GB18030 is a superset of GBK: every address the scans find is ASCII and stays byte for byte,
    // and nothing a user could have typed is lost.
    QStringEncoder encoder("GB18030");
    return encoder(text);
}

bool EmailExport::Command2_Click()
{
    Prompter& prompter = m_ws.prompter();
    const EmailListModel& emails = m_ws.emailList();
    if (emails.count() == 0) {
        prompter.message(QStringLiteral("确认不保存任何任务？"), Prompter::Kind::Application);
        return false;
    }

    const std::optional<QString> chosen = prompter.saveFileName(
        { QStringLiteral("保存邮件地址"), m_directory, QStringLiteral("newemail.txt"), QStringLiteral("*.txt") });
    if (!chosen || chosen->isEmpty())
        return false;
    const QString path = *chosen;

    if (QFileInfo::exists(path) && !prompter.askYesNo(QStringLiteral("文件已经存在,是否覆盖？")))
        return false;

    // The rows are taken as they stand now; a scan may append more after this handler returns.
    const qsizetype rows = emails.count();
    const QByteArray bytes = fileBytes(emails);

    QSaveFile file(path);
    // commit() in Qt 6.4 misses a failure of the final flush (a full disk): a file smaller than the
    // write buffer would be committed cut short and reported as saved.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        const QString reason = file.errorString();
        // Saying nothing here would let the user believe the addresses were saved.
        prompter.message(
            QStringLiteral("邮件地址没有保存到") + path + QStringLiteral("：") + reason, Prompter::Kind::Application);
        return false;
    }

    m_ws.setStatus1(QStringLiteral("共保存") + QString::number(rows) + QStringLiteral("个IP地址"));
    return true;
}

void EmailExport::Command4_Click()
{
    m_ws.emailList().clear();
}
