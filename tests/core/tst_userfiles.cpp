#include "base/userfiles.h"
#include "scriptedprompter.h"
#include "tasks/taskstore.h"
#include "workspace/sessionmirror.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Permissions do not stop root. As root, the program directory is given to an unprivileged user and
// located under that user's identity, so that CI, which runs as root, tries the read-only case too.
constexpr uid_t unprivileged = 65534; // nobody

UserFiles locateAsOwner(const QString& programDir)
{
    if (geteuid() != 0)
        return UserFiles::locate(programDir);
    const QByteArray path = QFile::encodeName(programDir);
    const bool given = ::chown(path.constData(), unprivileged, gid_t(unprivileged)) == 0;
    const bool dropped = given && setegid(gid_t(unprivileged)) == 0 && seteuid(unprivileged) == 0;
    const UserFiles files = UserFiles::locate(programDir);
    if (geteuid() != 0 && (seteuid(0) != 0 || setegid(0) != 0))
        qFatal("cannot take root back");
    if (!dropped)
        qFatal("cannot run as the unprivileged user");
    return files;
}

} // namespace

// Where nr.ini, qelvo.ini and the session live: beside a portable program, else in the user's
// data and config locations (here, XDG directories of the test's own).
class TstUserFiles : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so no test sees directories made by an earlier
    // one.
    void init();
    void writableProgramDirIsPortable();
    void readOnlyProgramDirUsesUserLocations();
    void readOnlyProgramDirHoldingTaskFileIsPortable();
    void inDirectoryIsAlwaysThere();
    void makeParentDir();
    void installedProgramMakesItsDirectoriesOnFirstUse();

private:
    QStringList entries(const QString& dir) const
    {
        // Hidden entries count too, so a leftover file with a dot name would also fail the
        // emptiness checks.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    std::unique_ptr<QTemporaryDir> m_home;
};

void TstUserFiles::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // The data and config directories are only named here, not created; later checks rely on their
    // absence.
    qputenv("XDG_DATA_HOME", m_home->filePath(u"data"_s).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_home->filePath(u"config"_s).toLocal8Bit());
}

void TstUserFiles::writableProgramDirIsPortable()
{
    QTemporaryDir program;
    const UserFiles files = UserFiles::locate(program.path());
    QVERIFY(files.portable());
    QCOMPARE(files.taskFile(), program.filePath(u"nr.ini"_s));
    QCOMPARE(files.configFile(), program.filePath(u"qelvo.ini"_s));
    QCOMPARE(files.sessionFile(), program.filePath(u"qelvo-session.db"_s));
    QCOMPARE(files.exportDirectory(), program.path());
    QCOMPARE(entries(program.path()), QStringList()); // the probe is gone
}

void TstUserFiles::readOnlyProgramDirUsesUserLocations()
{
    // Not even root creates files in /proc, nor in a directory that is not there.
    for (const QString& programDir : { u"/proc"_s, m_home->filePath(u"gone"_s) }) {
        const UserFiles files = UserFiles::locate(programDir);
        QVERIFY(!files.portable());
        QCOMPARE(files.taskFile(), m_home->filePath(u"data/qelvo/nr.ini"_s));
        QCOMPARE(files.sessionFile(), m_home->filePath(u"data/qelvo/qelvo-session.db"_s));
        QCOMPARE(files.configFile(), m_home->filePath(u"config/qelvo/qelvo.ini"_s));
        QVERIFY(files.exportDirectory() != programDir);
    }
    // Made by the first write, not by asking.
    QCOMPARE(entries(m_home->path()), QStringList());
}

void TstUserFiles::readOnlyProgramDirHoldingTaskFileIsPortable()
{
    QTemporaryDir program;
    QFile task(program.filePath(u"nr.ini"_s));
    QVERIFY(task.open(QIODevice::WriteOnly));
    task.close();
    QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
    const UserFiles files = locateAsOwner(program.path());
    QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(files.portable());
    QCOMPARE(files.taskFile(), task.fileName());

    QVERIFY(task.remove());
    QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
    const bool portable = locateAsOwner(program.path()).portable();
    QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!portable);
}

void TstUserFiles::inDirectoryIsAlwaysThere()
{
    // Unlike locate(), which rejects /proc, this takes the given directory without regard to
    // whether it can be written.
    const UserFiles files = UserFiles::inDirectory(u"/proc"_s);
    QVERIFY(files.portable());
    QCOMPARE(files.taskFile(), u"/proc/nr.ini"_s);
    QCOMPARE(files.configFile(), u"/proc/qelvo.ini"_s);
}

void TstUserFiles::makeParentDir()
{
    // Neither data nor data/qelvo exists yet, so the call has two levels to make.
    const QString file = m_home->filePath(u"data/qelvo/nr.ini"_s);
    QVERIFY(UserFiles::makeParentDir(file));
    QVERIFY(QFileInfo(m_home->filePath(u"data/qelvo"_s)).isDir());
    QVERIFY(UserFiles::makeParentDir(file)); // already there

    QFile blocker(m_home->filePath(u"file"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    // A regular file stands where a directory is needed, so the path cannot be made.
    QVERIFY(!UserFiles::makeParentDir(m_home->filePath(u"file/qelvo/qelvo.ini"_s), &error));
    QVERIFY(error.contains(u"file/qelvo"_s));
}

void TstUserFiles::installedProgramMakesItsDirectoriesOnFirstUse()
{
    ScriptedPrompter prompter;
    Workspace ws(prompter, UserFiles::locate(u"/proc"_s));
    // The window's start: the task file, then the session.
    ws.tasks().createIfMissing();
    QVERIFY(ws.session().open(ws.files().sessionFile()));
    // value(0) gives a default entry for an empty list, so building the message is harmless when
    // nothing was asked.
    QVERIFY2(prompter.asked.isEmpty(), qPrintable(prompter.asked.value(0).text));
    QVERIFY(QFileInfo::exists(m_home->filePath(u"data/qelvo/nr.ini"_s)));
    QVERIFY(QFileInfo::exists(m_home->filePath(u"data/qelvo/qelvo-session.db"_s)));
    // Creating the task file and opening the session must not create the config directory as well.
    QVERIFY(!QFileInfo::exists(m_home->filePath(u"config"_s)));
}

QTEST_GUILESS_MAIN(TstUserFiles)
#include "tst_userfiles.moc"
