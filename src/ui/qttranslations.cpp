/*
 * Loads Qt's own translations for a locale, falling back to Simplified Chinese, and installs them
 * on the application.
 */
#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// qt_XX.qm is a catalogue that loads the module catalogues (qtbase_XX.qm and others) it names.
bool loadQt(QTranslator& translator, const QLocale& locale, const QString& dir)
{
    return translator.load(locale, QStringLiteral("qt"), QStringLiteral("_"), dir);
}

} // namespace

bool installQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    const bool english = locale.language() == QLocale::English || locale.language() == QLocale::C;
    // English short-circuits past the first load straight to the Chinese one; another locale
    // reaches the Chinese load when its own fails. The deletion below is for both having failed.
    if ((english || !loadQt(*translator, locale, dir))
        && !loadQt(*translator, QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China), dir)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
