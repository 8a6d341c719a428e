#include "windowplace.h"

#include "core/inifile.h"
#include "core/userfiles.h"
#include "search/programconfig.h"

namespace {

// The order matches WindowPlace::columns: entry i names the key of columns[i].
const char16_t* const columnKeys[3] = { u"email_columns", u"url_columns", u"task_columns" };

// A missing key and a text that is not an integer both give nullopt, so 0 is returned only when
// the file says 0.
std::optional<int> number(const IniFile& ini, const QString& key)
{
    const std::optional<QString> text = ini.value(WindowPlace::sectionName(), key);
    bool ok = false;
    const int n = text ? text->toInt(&ok) : 0;
    return ok ? std::optional<int>(n) : std::nullopt;
}

// All or nothing: "120, 80" gives {120, 80}, but "120,,80" or "120,0" gives an empty list, since a
// partial list would put widths on the wrong columns.
QList<int> widths(const QString& text)
{
    QList<int> out;
    for (const QString& piece : text.split(u',')) {
        bool ok = false;
        const int w = piece.trimmed().toInt(&ok);
        if (!ok || w < 1 || w > 100000)
            return {};
        out.append(w);
    }
    return out;
}

QString joined(const QList<int>& widths)
{
    QStringList parts;
    for (int w : widths)
        parts.append(QString::number(w));
    return parts.join(u',');
}

} // namespace

WindowPlace WindowPlace::read(const QString& iniPath)
{
    WindowPlace place;
    IniFile ini;
    if (!ini.load(iniPath))
        return place;
    const auto x = number(ini, QStringLiteral("x"));
    const auto y = number(ini, QStringLiteral("y"));
    const auto w = number(ini, QStringLiteral("width"));
    const auto h = number(ini, QStringLiteral("height"));
    // The four numbers count only together. x and y may be negative, as on a screen to the left of
    // the primary one.
    if (x && y && w && h && *w > 0 && *h > 0 && *w <= 100000 && *h <= 100000)
        place.geometry = QRect(*x, *y, *w, *h);
    place.maximized = ini.value(sectionName(), QStringLiteral("maximized")) == QStringLiteral("true");
    for (int i = 0; i < 3; ++i) {
        if (const auto text = ini.value(sectionName(), QString::fromUtf16(columnKeys[i])))
            place.columns[i] = widths(*text);
    }
    return place;
}

bool WindowPlace::write(const QString& iniPath) const
{
    IniFile ini;
    // A file the program refused at its start (or would refuse now) is the user's to correct: a
    // section added around the fault would be written into a file nothing reads.
    if (!ini.load(iniPath) || !ProgramConfig::parse(ini.bytes()).error.isEmpty())
        return false;
    const QByteArray before = ini.bytes();
    const auto set = [&ini](const QString& key, const QString& value) {
        if (ini.value(sectionName(), key) != value)
            ini.setValue(sectionName(), key, value);
    };
    if (geometry.isValid()) {
        set(QStringLiteral("x"), QString::number(geometry.x()));
        set(QStringLiteral("y"), QString::number(geometry.y()));
        set(QStringLiteral("width"), QString::number(geometry.width()));
        set(QStringLiteral("height"), QString::number(geometry.height()));
    }
    set(QStringLiteral("maximized"), maximized ? QStringLiteral("true") : QStringLiteral("false"));
    for (int i = 0; i < 3; ++i) {
        const QString key = QString::fromUtf16(columnKeys[i]);
        if (!columns[i].isEmpty() || ini.value(sectionName(), key))
            set(key, joined(columns[i]));
    }
    return ini.bytes() == before || (UserFiles::makeParentDir(iniPath) && ini.save(iniPath));
}
