#pragma once

#include <QString>

// Where a user's files live: the task file nr.ini, qelvo.ini and the session. The window and
// qelvo-cli ask this class; nothing else builds these paths.
//
// A portable program keeps them beside itself, as Qelvo 1.0 kept nr.ini: when its directory is
// writable or already holds nr.ini. An installed one (its directory read-only for the user, as
// /usr/bin is, or the directory it was built to be installed in) keeps them in the user's own
// locations: nr.ini and the session in the data location, qelvo.ini in the config location.
// Directories are not created here but by the first write (see makeParentDir).
class UserFiles {
public:
    // The files of the running program (QCoreApplication::applicationDirPath()).
    static UserFiles forProgram();
    // The choice for a program in `programDir`.
    static UserFiles locate(const QString& programDir);
    // Every file in `dir`, whatever it allows (the demo's temporary directory, tests).
    static UserFiles inDirectory(const QString& dir);

    bool portable() const { return m_portable; }
    QString taskFile() const;
    QString configFile() const;
    QString sessionFile() const;
    // Where the save dialog of the export starts: the program's directory for a portable program,
    // else the user's documents (or home when there is none).
    QString exportDirectory() const;

    // Creates the directory that holds `file` when it is missing. False, with why, when it cannot.
    static bool makeParentDir(const QString& file, QString* error = nullptr);

private:
    UserFiles(bool portable, QString dataDir, QString configDir);

    bool m_portable;
    QString m_dataDir;
    QString m_configDir;
};
