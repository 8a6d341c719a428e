#include "userfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

const QString dirName = QStringLiteral("qelvo");

bool isInstalledBinDir(const QString& dir)
{
#ifdef QELVO_INSTALLED_BINDIR
    // A root user starting the installed program must not leave files in /usr/bin.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(QStringLiteral(QELVO_INSTALLED_BINDIR)).canonicalFilePath();
#else
    Q_UNUSED(dir);
    return false;
#endif
}

bool canCreateFilesIn(const QString& dir)
{
    // Trying is the only sure test: permission bits say nothing of read-only mounts or ACLs.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".qelvo-probe-XXXXXX")));
    return probe.open();
}

QString userLocation(QStandardPaths::StandardLocation location)
{
    // The generic locations with a directory of our own, so that the window and qelvo-cli find the
    // same files whatever their application and organisation names.
    return QDir(QStandardPaths::writableLocation(location)).filePath(dirName);
}

} // namespace

UserFiles::UserFiles(bool portable, QString dataDir, QString configDir)
    : m_portable(portable)
    , m_dataDir(std::move(dataDir))
    , m_configDir(std::move(configDir))
{
}

UserFiles UserFiles::forProgram()
{
    return locate(QCoreApplication::applicationDirPath());
}

UserFiles UserFiles::locate(const QString& programDir)
{
    if (!isInstalledBinDir(programDir)
        && (QFileInfo::exists(QDir(programDir).filePath(QStringLiteral("nr.ini"))) || canCreateFilesIn(programDir)))
        return inDirectory(programDir);
    return UserFiles(
        false, userLocation(QStandardPaths::GenericDataLocation), userLocation(QStandardPaths::GenericConfigLocation));
}

UserFiles UserFiles::inDirectory(const QString& dir)
{
    return UserFiles(true, dir, dir);
}

QString UserFiles::taskFile() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("nr.ini"));
}

QString UserFiles::configFile() const
{
    return QDir(m_configDir).filePath(QStringLiteral("qelvo.ini"));
}

QString UserFiles::sessionFile() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("qelvo-session.db"));
}

QString UserFiles::exportDirectory() const
{
    if (m_portable)
        return m_dataDir;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

bool UserFiles::makeParentDir(const QString& file, QString* error)
{
    const QString dir = QFileInfo(file).absolutePath();
    if (QFileInfo(dir).isDir() || QDir().mkpath(dir))
        return true;
    if (error)
        *error = QStringLiteral("cannot create the directory ") + QDir::toNativeSeparators(dir);
    return false;
}
