#pragma once

#include "verify/knownaddresses.h"
#include "verify/verifysettings.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace Cli {

class Command;

// The options of verification, shared by `verify` and by `scan`/`search` (with --verify): the name
// servers and how they are asked, over the [verify] section of the configuration, and the lists of
// addresses already known.
struct VerifyOptions {
    VerifySettings settings;
    KnownAddresses known;
    QStringList knownPaths;
    bool skipKnown = false;

    static void addTo(Command& command);
    static QString usage();
    // Reads the options over `configured` (the [verify] section). False with a one-line `error`
    // for a bad value: a server that is no IP address, a count out of range. Nothing is asked then.
    bool readFrom(const QCommandLineParser& parser, const VerifySettings& configured, QString* error);
    // Loads every --known file. False with "PATH: why" when one cannot be read.
    bool loadKnown(QString* error);
};

} // namespace Cli
