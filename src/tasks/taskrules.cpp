#include "taskrules.h"

#include "base/inifile.h"
#include "base/wholefile.h"
#include "crawl/crawlrule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString prefix = u"task "_s;
const QString defaultTaskFile = u"nr.ini"_s;

// What tells one task from another in the file: its name and template, as the file can hold them.
struct Identity {
    QString file;
    QString name;
    QString url;
    int occurrence = 1;
    friend bool operator==(const Identity&, const Identity&) = default;
};

size_t qHash(const Identity& id, size_t seed = 0)
{
    return qHashMulti(seed, id.file, id.name, id.url, id.occurrence);
}

// Each task's identity, the occurrence counted among the tasks named alike before it.
QList<Identity> identities(const QString& file, const QList<TaskRecord>& tasks)
{
    QHash<std::pair<QString, QString>, int> seen;
    QList<Identity> out;
    out.reserve(tasks.size());
    for (const TaskRecord& t : tasks) {
        Identity id { file, t.name.simplified(), t.urlTemplate.simplified(), 0 };
        id.occurrence = ++seen[{ id.name, id.url }];
        out.append(id);
    }
    return out;
}

struct Kept {
    QStringList follow;
    int depth = 0;
};

const QStringList sectionKeys = { u"file"_s, u"name"_s, u"url"_s, u"occurrence"_s, u"follow"_s, u"depth"_s };

// The sections of qelvo.ini's text that keep task rules, by task, and the names of those that
// belong to `file`'s tasks. Empty error when the text reads well.
QString readSections(
    const QByteArray& config, const QString& file, QHash<Identity, Kept>* rules, QStringList* fileSections)
{
    // Only the task sections are read here: every other section is the business of its own reader.
    const IniFile ini(config);
    const IniSections read = ini.sections(QStringList { u"*"_s });
    if (!read.error.isEmpty())
        return read.error;
    for (const IniSection& section : read.sections) {
        if (!section.name.startsWith(prefix))
            continue;
        Identity id { defaultTaskFile, {}, {}, 1 };
        bool named = false;
        CrawlRule rule;
        const QString wrong = readIniKeys(section, sectionKeys, [&](const QString& key, const QString& value) {
            if (key == u"file") {
                id.file = value;
            } else if (key == u"name") {
                id.name = value;
                named = true;
            } else if (key == u"url") {
                id.url = value;
            } else if (key == u"occurrence") {
                bool ok = false;
                id.occurrence = value.toInt(&ok);
                if (!ok || id.occurrence < 1)
                    return u"“%1”不是从1起的整数"_s.arg(value);
            } else if (!value.isEmpty()) {
                return CrawlRule::key(key)->set(rule, value);
            }
            return QString();
        });
        if (!wrong.isEmpty())
            return wrong;
        if (!named)
            return iniLineError(section.line, u"[%1]缺少任务名称（name）"_s.arg(section.name));
        if (id.file != file)
            continue;
        if (fileSections)
            fileSections->append(section.name);
        if (rules)
            rules->insert(id, Kept { rule.follow, rule.depth });
    }
    return {};
}

QString fileKey(const QString& taskFileName)
{
    return taskFileName.isEmpty() ? defaultTaskFile : taskFileName;
}

} // namespace

namespace TaskRules {

QString configFor(const QString& taskFile, const QString& programTaskFile, const QString& programConfig)
{
    const QFileInfo mine(taskFile);
    const QFileInfo program(programTaskFile);
    if (mine.absoluteFilePath() == program.absoluteFilePath()
        || (!mine.canonicalFilePath().isEmpty() && mine.canonicalFilePath() == program.canonicalFilePath()))
        return programConfig;
    return mine.absoluteDir().filePath(u"qelvo.ini"_s);
}

QString attach(const QByteArray& config, const QString& taskFileName, QList<TaskRecord>& tasks)
{
    const QString file = fileKey(taskFileName);
    QHash<Identity, Kept> rules;
    const QString wrong = readSections(config, file, &rules, nullptr);
    const QList<Identity> ids = identities(file, tasks);
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        const Kept kept = wrong.isEmpty() ? rules.value(ids.at(i)) : Kept();
        tasks[i].follow = kept.follow;
        tasks[i].depth = kept.depth;
    }
    return wrong;
}

std::optional<QByteArray> rewrite(
    const QByteArray& config, const QString& taskFileName, const QList<TaskRecord>& tasks, QString* error)
{
    const QString file = fileKey(taskFileName);
    QStringList mine;
    const QString wrong = readSections(config, file, nullptr, &mine);
    if (!wrong.isEmpty()) {
        if (error)
            *error = wrong;
        return std::nullopt;
    }
    IniFile ini(config);
    for (const QString& name : std::as_const(mine))
        ini.removeSection(name);
    QStringList taken = ini.sectionNames();
    int next = 1;
    const QList<Identity> ids = identities(file, tasks);
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        const TaskRecord& t = tasks.at(i);
        if (!t.hasRule())
            continue;
        while (taken.contains(prefix + QString::number(next)))
            ++next;
        const QString section = prefix + QString::number(next++);
        const Identity& id = ids.at(i);
        if (file != defaultTaskFile)
            ini.setValue(section, u"file"_s, file);
        ini.setValue(section, u"name"_s, id.name);
        ini.setValue(section, u"url"_s, id.url);
        if (id.occurrence > 1)
            ini.setValue(section, u"occurrence"_s, QString::number(id.occurrence));
        if (!t.follow.isEmpty())
            ini.setValue(section, u"follow"_s, t.follow.join(u' '));
        ini.setValue(section, u"depth"_s, QString::number(t.depth));
    }
    return ini.bytes();
}

QString attachFromFile(const QString& configPath, const QString& taskFile, QList<TaskRecord>& tasks, bool* wholeFile)
{
    IniFile ini;
    QString error;
    if (wholeFile)
        *wholeFile = false;
    if (!ini.load(configPath, &error)) {
        if (wholeFile)
            *wholeFile = true;
        attach({}, {}, tasks);
        return u"无法读取%1（%2）"_s.arg(QDir::toNativeSeparators(configPath), error);
    }
    if (wholeFile)
        *wholeFile = !ini.sections(QStringList { u"*"_s }).error.isEmpty();
    const QString wrong = attach(ini.bytes(), QFileInfo(taskFile).fileName(), tasks);
    return wrong.isEmpty() ? QString() : u"%1%2"_s.arg(QDir::toNativeSeparators(configPath), wrong);
}

std::optional<QByteArray> prepareFile(
    const QString& configPath, const QString& taskFile, const QList<TaskRecord>& tasks, QString* error)
{
    IniFile ini;
    QString why;
    if (!ini.load(configPath, &why)) {
        if (error)
            *error = u"无法读取%1（%2）"_s.arg(QDir::toNativeSeparators(configPath), why);
        return std::nullopt;
    }
    const bool anyRule = std::any_of(tasks.cbegin(), tasks.cend(), [](const TaskRecord& t) { return t.hasRule(); });
    const std::optional<QByteArray> bytes = rewrite(ini.bytes(), QFileInfo(taskFile).fileName(), tasks, &why);
    if (!bytes) {
        // Tasks without a rule lose nothing by a file that cannot be written around.
        if (error && anyRule)
            *error = u"%1%2"_s.arg(QDir::toNativeSeparators(configPath), why);
        return std::nullopt;
    }
    // A file that keeps no rule is left alone, and none is made for tasks without one.
    if (*bytes == ini.bytes())
        return std::nullopt;
    return bytes;
}

bool writeFile(const QString& configPath, const QByteArray& bytes, QString* error)
{
    QFileInfo(configPath).absoluteDir().mkpath(u"."_s);
    return writeWholeFile(configPath, bytes, error);
}

QString setRule(TaskRecord& task, const QString& patterns, const QString& depth)
{
    CrawlRule rule;
    if (!patterns.trimmed().isEmpty()) {
        const QString wrong = CrawlRule::key(u"follow"_s)->set(rule, patterns);
        if (!wrong.isEmpty())
            return wrong;
    }
    if (!depth.trimmed().isEmpty()) {
        const QString wrong = CrawlRule::key(u"depth"_s)->set(rule, depth);
        if (!wrong.isEmpty())
            return wrong;
    } else if (!rule.follow.isEmpty()) {
        rule.depth = 1;
    }
    task.follow = rule.follow;
    task.depth = rule.depth;
    return {};
}

QString describe(const TaskRecord& task)
{
    if (!task.hasRule())
        return {};
    QStringList parts;
    if (!task.follow.isEmpty())
        parts << u"follow "_s + task.follow.join(u' ');
    parts << u"depth %1"_s.arg(task.depth);
    return parts.join(u", "_s);
}

} // namespace TaskRules
