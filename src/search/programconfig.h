#pragma once

#include "core/filtersettings.h"
#include "core/scansettings.h"
#include "crawl/crawlrule.h"
#include "engineconfig.h"
#include "verify/verifysettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Everything qelvo.ini holds: the [scan] section, the engines' sections, the [filter] section, the
// [verify] section and the [crawl] section.
struct ProgramSettings {
    ScanSettings scan;
    EngineConfig engines;
    FilterSettings filter;
    VerifySettings verify = {}; // not offered by the settings window
    CrawlRule crawl = {}; // how far the site run and the collection run follow links
};

struct ProgramConfigLoad {
    ProgramSettings settings; // the defaults unless the whole file was read without error
    bool fileFound = false;
    QString error; // empty when the file is missing or reads well; else the first fault ("第N行：…")
};

// qelvo.ini read once, through IniFile's one tokenizer, for every command and the window alike: a
// file with any fault is not used at all, whichever part of it the caller wants.
namespace ProgramConfig {

// Every section the file may hold.
QStringList sectionNames();
ProgramConfigLoad parse(const QByteArray& bytes);
// A missing file gives the defaults without error.
ProgramConfigLoad load(const QString& path);

} // namespace ProgramConfig
