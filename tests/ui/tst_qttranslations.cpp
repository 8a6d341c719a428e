/*
 * Runs the same check once per locale: it installs Qt's translations into the application, builds
 * a message box and compares the captions of three of its standard buttons with the row's texts.
 * Translators that are children of the application are deleted after each row, so one locale's
 * texts cannot carry over into the next.
 */
#include "ui/qttranslations.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

using namespace Qt::StringLiterals;

// Qt's own buttons follow the user's locale, and fall back to Simplified Chinese, the window's
// language, where Qt has no translation or only its English source texts.
class TstQtTranslations : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qDeleteAll(qApp->findChildren<QTranslator*>()); }
    void buttons_data();
    void buttons();
};

void TstQtTranslations::buttons_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("yes");

    QTest::newRow("C") << QLocale::c() << u"确定"_s << u"取消"_s << u"是"_s;
    QTest::newRow("en_US") << QLocale(u"en_US"_s) << u"确定"_s << u"取消"_s << u"是"_s;
    QTest::newRow("zh_CN") << QLocale(u"zh_CN"_s) << u"确定"_s << u"取消"_s << u"是"_s;
    QTest::newRow("no Qt translation (Swahili)") << QLocale(u"sw_KE"_s) << u"确定"_s << u"取消"_s << u"是"_s;
    QTest::newRow("de_DE") << QLocale(u"de_DE"_s) << u"OK"_s << u"Abbrechen"_s << u"Ja"_s;
    QTest::newRow("zh_TW") << QLocale(u"zh_TW"_s) << u"確定"_s << u"取消"_s << u"是"_s;
}

void TstQtTranslations::buttons()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, yes);
    QVERIFY(installQtTranslations(*qApp, locale));
    QMessageBox box(QMessageBox::NoIcon, u"t"_s, u"t"_s, QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes);
    // Drops the ampersand that marks a keyboard shortcut, so that "&Ja" compares as "Ja".
    const auto text = [&box](QMessageBox::StandardButton b) { return box.button(b)->text().remove(u'&'); };
    // Only the beginning is compared, so a caption with a shortcut letter after it passes too:
    // "取消(C)" starts with "取消".
    QVERIFY2(text(QMessageBox::Ok).startsWith(ok), qPrintable(text(QMessageBox::Ok)));
    QVERIFY2(text(QMessageBox::Cancel).startsWith(cancel), qPrintable(text(QMessageBox::Cancel)));
    QVERIFY2(text(QMessageBox::Yes).startsWith(yes), qPrintable(text(QMessageBox::Yes)));
}

QTEST_MAIN(TstQtTranslations)
#include "tst_qttranslations.moc"
