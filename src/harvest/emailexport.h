#pragma once

#include <QByteArray>
#include <QString>

class EmailListModel;
class Workspace;

// Command2 "导出邮件" and Command4 "清空邮箱列表": the e-mail list as a whole.
class EmailExport {
public:
    explicit EmailExport(Workspace& workspace);

    // The save dialog's initial directory (CommonDialog1), set once at start-up.
    void setDirectory(const QString& directory) { m_directory = directory; }
    QString directory() const { return m_directory; }

    // Asks for a file and writes every address to it. Returns true when a file was written.
    bool Command2_Click();
    void Command4_Click();

    // The file's bytes: every address followed by CR LF, GBK-compatible, no byte-order mark.
    static QByteArray fileBytes(const EmailListModel& emails);

private:
    Workspace& m_ws;
    QString m_directory;
};
