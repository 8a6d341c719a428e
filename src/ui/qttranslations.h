#pragma once

#include <QLocale>

class QCoreApplication;

// Qt's own texts (the buttons of message boxes, the file dialog, the text boxes' context menus) in
// the language of `locale`, from Qt's installed translations. The window speaks Simplified Chinese,
// so a locale that Qt has no translation for, and English (Qt's source texts, no translation), get
// Simplified Chinese. The translators are children of `app`. False when none could be loaded.
bool installQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale());
