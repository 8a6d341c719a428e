#include "settingsfile.h"

#include "core/inifile.h"
#include "core/userfiles.h"

#include <QDir>
#include <QRegularExpression>

namespace {

QString interfaceText(SearchInterface i)
{
    return i == SearchInterface::Current ? QStringLiteral("current") : QStringLiteral("classic");
}

// The readers name the line or the section in front of what is wrong; beside a field only the
// reason is wanted.
QString withoutPlace(const QString& error)
{
    // Anchored at the start, so the same wording later in the message stays: "第3行：X" becomes "X",
    // and so does "[scan]节：X".
    static const QRegularExpression place(QStringLiteral("^(第\\d+行：|\\[[^\\]]*\\]节：)"));
    return QString(error).remove(place);
}

// The file as the program reads it at its start.
SettingsFile::Read readBytes(const QByteArray& bytes)
{
    const ProgramConfigLoad loaded = ProgramConfig::parse(bytes);
    return { loaded.settings, loaded.error };
}

bool sameOffered(const ProgramSettings& a, const ProgramSettings& b)
{
    for (const ScanSettings::Key& key : ScanSettings::keys()) {
        if (key.get(a.scan) != key.get(b.scan))
            return false;
    }
    if (a.filter != b.filter || !(a.crawl == b.crawl))
        return false;
    for (int e = 0; e < EngineConfig::engineCount; ++e) {
        const EngineSettings& x = a.engines.engine(e);
        const EngineSettings& y = b.engines.engine(e);
        if (SettingsFile::offersInterface(e) && x.searchInterface != y.searchInterface)
            return false;
        if (SettingsFile::offersDelay(e)
            && (x.current.delayMsMin != y.current.delayMsMin || x.current.delayMsMax != y.current.delayMsMax))
            return false;
    }
    return true;
}

} // namespace

namespace SettingsFile {

Read read(const QString& path)
{
    IniFile file;
    QString error;
    if (!file.load(path, &error)) {
        // The settings stay at their defaults here, so the caller has to look at error before
        // using them.
        Read failed;
        failed.error = QStringLiteral("无法读取（%1）").arg(error);
        return failed;
    }
    return readBytes(file.bytes());
}

QString write(const QString& path, const ProgramSettings& wanted)
{
    const QString shown = QDir::toNativeSeparators(path);
    IniFile file;
    QString error;
    if (!file.load(path, &error))
        return QStringLiteral("无法读取%1（%2），设置没有保存。").arg(shown, error);
    const Read now = readBytes(file.bytes());
    if (!now.error.isEmpty())
        return QStringLiteral("%1有误，程序不会使用它：%2。请先在文件中改正这一处，再保存设置。").arg(shown, now.error);

    const QString scanSection = ScanSettings::sectionName();
    for (const ScanSettings::Key& key : ScanSettings::keys()) {
        const QString value = key.get(wanted.scan);
        if (value != key.get(now.settings.scan))
            file.setValue(scanSection, QLatin1String(key.name), value);
    }
    for (const CrawlRule::Key& key : CrawlRule::keys()) {
        const QString value = key.get(wanted.crawl);
        if (value != key.get(now.settings.crawl))
            file.setValue(CrawlRule::sectionName(), QLatin1String(key.name), value);
    }
    for (const QString& key : FilterSettings::keyNames()) {
        const QString value = wanted.filter.value(key);
        if (value != now.settings.filter.value(key))
            file.setValue(FilterSettings::sectionName(), key, value);
    }
    for (int e = 0; e < EngineConfig::engineCount; ++e) {
        const QString section = EngineConfig::sectionName(e);
        const EngineSettings& want = wanted.engines.engine(e);
        const EngineSettings& have = now.settings.engines.engine(e);
        if (offersInterface(e) && want.searchInterface != have.searchInterface)
            file.setValue(section, QStringLiteral("interface"), interfaceText(want.searchInterface));
        if (!offersDelay(e))
            continue;
        if (want.current.delayMsMin != have.current.delayMsMin)
            file.setValue(section, QStringLiteral("delay_ms_min"), QString::number(want.current.delayMsMin));
        if (want.current.delayMsMax != have.current.delayMsMax)
            file.setValue(section, QStringLiteral("delay_ms_max"), QString::number(want.current.delayMsMax));
    }

    // What is written must read back as what the window shows, or the next start would differ from it.
    const Read after = readBytes(file.bytes());
    if (!after.error.isEmpty() || !sameOffered(after.settings, wanted))
        return QStringLiteral("设置写入%1后读不回原值（%2），文件没有改动。").arg(shown, after.error);
    // An installed program's config directory is made by its first settings.
    if (!UserFiles::makeParentDir(path, &error) || !file.save(path, &error))
        return QStringLiteral("无法写入%1（%2），文件没有改动，设置没有保存。").arg(shown, error);
    return {};
}

bool offersInterface(int engine)
{
    return EngineConfig::hasClassic(engine) && EngineConfig::hasCurrent(engine);
}

bool offersDelay(int engine)
{
    return EngineConfig::hasCurrent(engine);
}

QString setDelay(EngineConfig& out, int engine, const QString& minMs, const QString& maxMs)
{
    // The texts are pasted into a small ini text below; a line break would let one field add a
    // line, and so a key, of its own.
    if (minMs.contains(u'\n') || maxMs.contains(u'\n'))
        return QStringLiteral("不能包含换行");
    // With 500 and 900 typed, the parser gets the section line, then "delay_ms_min = 500" and
    // "delay_ms_max = 900". Both go in together, so it sees them as a pair.
    const QByteArray section = "[" + EngineConfig::sectionName(engine).toUtf8() + "]\n";
    const ProgramConfigLoad read = ProgramConfig::parse(
        section + "delay_ms_min = " + minMs.toUtf8() + "\ndelay_ms_max = " + maxMs.toUtf8() + "\n");
    if (!read.error.isEmpty())
        return withoutPlace(read.error);
    // Reached only when both texts read well; on an error `out` keeps its former waits. Just the
    // two waits are copied, because the rest of the parsed settings did not come from the user.
    CurrentInterface& current = out.engine(engine).current;
    current.delayMsMin = read.settings.engines.engine(engine).current.delayMsMin;
    current.delayMsMax = read.settings.engines.engine(engine).current.delayMsMax;
    return {};
}

} // namespace SettingsFile
