#include "programconfig.h"

#include "base/inifile.h"

#include <QFileInfo>

namespace ProgramConfig {

QStringList sectionNames()
{
    // The main window keeps its place and size in the same file.
    return QStringList { ScanSettings::sectionName(), QStringLiteral("window") } + EngineConfig::sectionNames()
        + QStringList { FilterSettings::sectionName(), VerifySettings::sectionName(), CrawlRule::sectionName(),
              // One per collection task with a rule of its own; the task list reads them (TaskRules).
              QStringLiteral("task *") };
}

ProgramConfigLoad parse(const QByteArray& bytes)
{
    ProgramConfigLoad result;
    const IniSections file = IniFile(bytes).sections(sectionNames());
    if (!file.error.isEmpty()) {
        result.error = file.error;
        return result;
    }
    const ScanSettingsLoad scan = ScanSettings::read(file.section(ScanSettings::sectionName()));
    if (!scan.error.isEmpty()) {
        result.error = scan.error;
        return result;
    }
    const EngineConfigLoad engines = EngineConfig::read(file);
    if (!engines.error.isEmpty()) {
        result.error = engines.error;
        return result;
    }
    const FilterSettingsLoad filter = FilterSettings::read(file.section(FilterSettings::sectionName()));
    if (!filter.error.isEmpty()) {
        result.error = filter.error;
        return result;
    }
    const VerifySettingsLoad verify = VerifySettings::read(file.section(VerifySettings::sectionName()));
    if (!verify.error.isEmpty()) {
        result.error = verify.error;
        return result;
    }
    const CrawlRuleLoad crawl = CrawlRule::read(file.section(CrawlRule::sectionName()));
    if (!crawl.error.isEmpty()) {
        result.error = crawl.error;
        return result;
    }
    result.settings = { scan.settings, engines.config, filter.settings, verify.settings, crawl.rule };
    return result;
}

ProgramConfigLoad load(const QString& path)
{
    // The result keeps fileFound false and the error empty, which tells a missing file from an
    // unreadable one.
    if (!QFileInfo::exists(path))
        return {};
    IniFile file;
    QString error;
    ProgramConfigLoad result;
    if (!file.load(path, &error)) {
        result.error = QStringLiteral("无法读取文件（%1）").arg(error);
    } else {
        result = parse(file.bytes());
    }
    // Set last, because parse() returns a fresh result that replaces the earlier one.
    result.fileFound = true;
    return result;
}

} // namespace ProgramConfig
