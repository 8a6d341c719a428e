#include "core/inifile.h"
#include "harvest/scanruns.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/sitesearch.h"
#include "testhttpserver.h"
#include "ui/frmmain.h"
#include "ui/settingsdialog.h"
#include "workspace/workspace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so a comparison
// with non-empty expected bytes simply fails.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An existing file is truncated. The QFile is closed, and so flushed, when the function returns,
// which lets the caller read or load the path straight away.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The main window over a program directory (a fresh one unless given), started as the program starts.
struct Window {
    // The members are built in this order and destroyed in reverse. The directory exists before
    // programDir names it, the prompter and the workspace outlive the window, and the directory is
    // removed last.
    QTemporaryDir dir;
    // With a directory passed in, this points there and not into dir. A test that starts the
    // program twice over the same files has to own that directory itself, because dir disappears
    // with its Window.
    QString programDir;
    ScriptedPrompter prompter;
    Workspace ws;
    frmmain window { ws };

    explicit Window(const QString& directory = QString())
        : programDir(directory.isEmpty() ? dir.path() : directory)
        , ws(prompter, programDir)
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("main window not exposed");
        // Runs even after the warning above, so a window that was not exposed in time does not by
        // itself fail a test.
        window.start();
    }
    QString ini() const { return programDir + u"/qelvo.ini"_qs; }

    // click() runs the button's handlers before it returns and the dialog does not block, so the
    // dialog can be looked up at once among the window's children. The result is null if none was
    // created, which is why callers check it first.
    SettingsDialog* openSettings()
    {
        window.findChild<QPushButton*>(u"cmdSettings"_qs)->click();
        return window.findChild<SettingsDialog*>();
    }
};

// A wrong name ends the whole test program, because QVERIFY returns without a value and cannot be
// used in a function that has to return one. Tests that expect a field to be absent call
// findChild() directly.
template <typename T> T* field(QWidget* dialog, const QString& name)
{
    T* found = dialog->findChild<T*>(name);
    if (!found)
        qFatal("no field %s", qPrintable(name));
    return found;
}

QLineEdit* edit(QWidget* dialog, const QString& name)
{
    return field<QLineEdit>(dialog, name);
}

// Gives the label's text whether or not the label is visible, so visibility needs a check of its
// own.
QString reason(QWidget* dialog, const QString& name)
{
    return field<QLabel>(dialog, name)->text();
}

QPushButton* okButton(QWidget* dialog)
{
    return field<QPushButton>(dialog, u"ok"_qs);
}

// Pages that each keep their connection busy for a while, so that every allowed connection is open at once.
QStringList slowPages(TestHttpServer& server, int count)
{
    QStringList urls;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i);
        TestHttpServer::Response r
            = TestHttpServer::Response::ok("<title>P</title>p" + QByteArray::number(i) + "@x.cn");
        r.delayMs = 150;
        server.route(path, r);
        urls << server.url(path);
    }
    return urls;
}

// Scans `urls` in the window and gives the most connections the server saw open at once.
int peakConnectionsOfScan(Window& w, TestHttpServer& server, const QStringList& urls)
{
    // The scan takes its addresses from this list, so the list has to be filled before the click.
    w.ws.collectionUrlList().setTexts(urls);
    // Connected before the click, so that the signal of a scan that ends quickly is not missed.
    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
    w.window.findChild<QPushButton*>(u"Command5"_qs)->click();
    // The event loop runs for up to 20 seconds while waiting. A scan that does not finish gives
    // -1, which equals no expected peak, so the caller's comparison fails.
    if (!QTest::qWaitFor([&] { return completed.size() == 1; }, 20000))
        return -1;
    return server.peakOpenConnections();
}

// Holds the details that a rewrite could lose: both comment signs, uneven spacing around =, blanks
// after a value, and quotes and | within values. It has no [sogou] section and no timeout key, so
// a test can make the dialog add both.
const QByteArray handEdited = "; Qelvo settings, kept by hand\n"
                              "[baidu]\n"
                              "# the classic page's result area\n"
                              "start_marker = <div id=\"content_left\">\n"
                              "excluded = http://cache.baidu.com|http://\"quoted\".example\n"
                              "interface=classic\n"
                              "\n"
                              "[scan]\n"
                              "per_host = 4   \n"
                              "; slower for this site\n"
                              "delay_ms = 250\n";

} // namespace

class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void iniEdits_data();
    void iniEdits();
    void iniValues();

    void handEditedFileKeptByteForByte();
    void perHostReachesNextRun();
    void pageSizeLimitShownAndKept();
    void crawlGroupKeptAndApplied();
    void invalidValueRefused_data();
    void invalidValueRefused();
    void badFileReportedAndKept();
    void badFileReportedOnce_data();
    void badFileReportedOnce();
    void unwritableFileReported();
    void shortcutOpensOneDialog();
};

// Each row holds a file, one assignment and the exact bytes expected afterwards. Whole files are
// compared, so a change to a neighbouring line fails as surely as a wrong value.
void tst_settings::iniEdits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("changed where it stands")
        << QByteArray("# c\n[scan]\nper_host = 8 ; x\nretries=2\n") << u"scan"_qs << u"retries"_qs << u"5"_qs
        << QByteArray("# c\n[scan]\nper_host = 8 ; x\nretries=5\n");
    // Only the 4 itself is replaced; the tab, the double blank before it and the three blanks
    // after it stay where they are.
    QTest::newRow("trailing blanks and spacing kept")
        << QByteArray("[scan]\n  per_host\t=  4   \n") << u"scan"_qs << u"per_host"_qs << u"2"_qs
        << QByteArray("[scan]\n  per_host\t=  2   \n");
    // "proxy =" has no blank after the equals sign, so one is added along with the value. In the
    // next row the blank is already there and stays when the value is removed.
    QTest::newRow("empty value filled") << QByteArray("[scan]\nproxy =\nuser_agent=\n") << u"scan"_qs << u"proxy"_qs
                                        << u"http://127.0.0.1:8080"_qs
                                        << QByteArray("[scan]\nproxy = http://127.0.0.1:8080\nuser_agent=\n");
    QTest::newRow("emptied") << QByteArray("[scan]\nproxy = http://p:1\n") << u"scan"_qs << u"proxy"_qs << QString()
                             << QByteArray("[scan]\nproxy = \n");
    QTest::newRow("same key of another section untouched")
        << QByteArray("[baidu]\ndelay_ms_min = 1\n[sogou]\ndelay_ms_min = 2\n") << u"sogou"_qs << u"delay_ms_min"_qs
        << u"7"_qs << QByteArray("[baidu]\ndelay_ms_min = 1\n[sogou]\ndelay_ms_min = 7\n");
    // The new key goes directly below per_host. Placed just before [baidu] instead, it would come
    // under "; engines" and separate that comment from the section it describes.
    QTest::newRow("added after the section's last key, before the next section's comment")
        << QByteArray("[scan]\nper_host = 4\n\n; engines\n[baidu]\nhost = h\n") << u"scan"_qs << u"timeout"_qs
        << u"60"_qs << QByteArray("[scan]\nper_host = 4\ntimeout = 60\n\n; engines\n[baidu]\nhost = h\n");
    QTest::newRow("added under an empty section") << QByteArray("[scan]\n[baidu]\n") << u"scan"_qs << u"retries"_qs
                                                  << u"1"_qs << QByteArray("[scan]\nretries = 1\n[baidu]\n");
    // A line break is put between the two lines but not after the new one, so the file still ends
    // without one.
    QTest::newRow("added to a last line without a line break")
        << QByteArray("[scan]\nper_host = 4") << u"scan"_qs << u"retries"_qs << u"1"_qs
        << QByteArray("[scan]\nper_host = 4\nretries = 1");
    // Two line breaks come before the new section: one ends "host = h" and one makes a blank line.
    // The next row already ends in a blank line and the empty file has nothing to set apart, so
    // neither gets them.
    QTest::newRow("section added at the end")
        << QByteArray("[baidu]\nhost = h") << u"scan"_qs << u"literal"_qs << u"true"_qs
        << QByteArray("[baidu]\nhost = h\n\n[scan]\nliteral = true\n");
    QTest::newRow("section added after a blank line")
        << QByteArray("; only a comment\n\n") << u"360"_qs << u"delay_ms_max"_qs << u"9000"_qs
        << QByteArray("; only a comment\n\n[360]\ndelay_ms_max = 9000\n");
    QTest::newRow("empty file") << QByteArray() << u"scan"_qs << u"contacts"_qs << u"0"_qs
                                << QByteArray("[scan]\ncontacts = 0\n");
    // The added line takes the file's own line ending; a bare \n would leave the file with mixed
    // endings.
    QTest::newRow("CR LF kept, also for added lines")
        << QByteArray("[scan]\r\nper_host = 4\r\n") << u"scan"_qs << u"retries"_qs << u"1"_qs
        << QByteArray("[scan]\r\nper_host = 4\r\nretries = 1\r\n");
    QTest::newRow("CR LF line changed") << QByteArray("[scan]\r\nper_host = 4\r\n") << u"scan"_qs << u"per_host"_qs
                                        << u"3"_qs << QByteArray("[scan]\r\nper_host = 3\r\n");
    // The three bytes of the mark stand before the bracket. If they were not skipped, the header
    // would go unrecognised and a second [scan] would be added.
    QTest::newRow("byte-order mark before the section")
        << QByteArray("\xEF\xBB\xBF[scan]\nper_host = 4\n") << u"scan"_qs << u"per_host"_qs << u"5"_qs
        << QByteArray("\xEF\xBB\xBF[scan]\nper_host = 5\n");
    // The per_host = 4 below the broken header no longer belongs to [scan]. The key therefore
    // counts as missing there and is added after retries, with the later line left alone.
    QTest::newRow("an unclosed header ends the section")
        << QByteArray("[scan]\nretries = 1\n[baidu\nper_host = 4\n") << u"scan"_qs << u"per_host"_qs << u"2"_qs
        << QByteArray("[scan]\nretries = 1\nper_host = 2\n[baidu\nper_host = 4\n");
    // A comment does not count as the section's last key either, so the new line goes right under
    // the header and above the comment.
    QTest::newRow("commented-out key is not the key")
        << QByteArray("[scan]\n;per_host = 1\n") << u"scan"_qs << u"per_host"_qs << u"2"_qs
        << QByteArray("[scan]\nper_host = 2\n;per_host = 1\n");
    QTest::newRow("quotes, = and Chinese written as they are")
        << QByteArray("[baidu]\nend_marker = x\n") << u"baidu"_qs << u"end_marker"_qs << u"<div class=\"相关\" a=b>"_qs
        << u"[baidu]\nend_marker = <div class=\"相关\" a=b>\n"_qs.toUtf8();
    QTest::newRow("value trimmed as the readers trim it")
        << QByteArray("[scan]\n") << u"scan"_qs << u"user_agent"_qs << u"  Agent/1  "_qs
        << QByteArray("[scan]\nuser_agent = Agent/1\n");
}

void tst_settings::iniEdits()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    IniFile file(before);
    QVERIFY(file.setValue(section, key, value));
    QCOMPARE(file.bytes(), after);
    // Reading gives the trimmed value, "Agent/1" for "  Agent/1  ". A key that was emptied gives
    // an empty string and not nullopt, because its line is still there.
    QCOMPARE(file.value(section, key), std::optional<QString>(value.trimmed()));

    // Through the disk, and atomically replaced.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"qelvo.ini"_qs);
    QVERIFY(writeFile(path, before));
    // A second object repeats the edit from the file, so that nothing of the first one's state can
    // hide a fault in load() or save(). The CR LF rows also show that neither translates line
    // endings.
    IniFile onDisk;
    QVERIFY(onDisk.load(path));
    QVERIFY(onDisk.setValue(section, key, value));
    QVERIFY(onDisk.save(path));
    QCOMPARE(readAll(path), after);
}

void tst_settings::iniValues()
{
    const IniFile file(handEdited);
    QCOMPARE(file.value(u"baidu"_qs, u"start_marker"_qs), std::optional<QString>(u"<div id=\"content_left\">"_qs));
    QCOMPARE(file.value(u"baidu"_qs, u"interface"_qs), std::optional<QString>(u"classic"_qs));
    QCOMPARE(file.value(u"scan"_qs, u"per_host"_qs), std::optional<QString>(u"4"_qs));
    // The key exists, but in [baidu]: a lookup stays within its section. A missing key and a
    // missing section both give nullopt.
    QCOMPARE(file.value(u"scan"_qs, u"start_marker"_qs), std::nullopt);
    QCOMPARE(file.value(u"sogou"_qs, u"host"_qs), std::nullopt);

    // A line break would make a line of its own out of the rest of the value.
    IniFile edited(handEdited);
    QVERIFY(!edited.setValue(u"scan"_qs, u"user_agent"_qs, u"a\n[baidu]"_qs));
    QVERIFY(!edited.setValue(u"scan"_qs, u"user_agent"_qs, u"a\rb"_qs));
    QVERIFY(!edited.setValue(u"scan"_qs, QString(), u"1"_qs));
    // Compared after all three refusals, so that a partial edit left behind by one of them would
    // show.
    QCOMPARE(edited.bytes(), handEdited);

    // A missing file is an empty one.
    QTemporaryDir dir;
    // Starts with content, so that the empty result proves load() replaced it and did not just
    // leave the object untouched.
    IniFile missing(handEdited);
    QVERIFY(missing.load(dir.filePath(u"none.ini"_qs)));
    QVERIFY(missing.bytes().isEmpty());
}

// The file a user wrote by hand is read at start; the dialog shows it and changes only what was
// changed in it, with every other byte (comments, quotes, spacing, order) as it was.
void tst_settings::handEditedFileKeptByteForByte()
{
    QTemporaryDir home;
    QVERIFY(writeFile(home.filePath(u"qelvo.ini"_qs), handEdited));
    Window w(home.path());
    QVERIFY2(w.prompter.asked.isEmpty(), qPrintable(w.prompter.messages().join(u'|')));
    QCOMPARE(w.ws.scanSettings().fetch.perHost, 4);
    QCOMPARE(w.ws.scanSettings().fetch.delayMs, 250);
    const EngineSettings& baidu = w.ws.search().engineConfig().engine(EngineConfig::baidu);
    QCOMPARE(baidu.startMarker, u"<div id=\"content_left\">"_qs);
    QCOMPARE(baidu.excluded, u"http://cache.baidu.com|http://\"quoted\".example"_qs);
    QCOMPARE(baidu.searchInterface, SearchInterface::Classic);

    SettingsDialog* dialog = w.openSettings();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(field<QLabel>(dialog, u"fileProblem"_qs)->isHidden());
    QCOMPARE(edit(dialog, u"per_host"_qs)->text(), u"4"_qs);
    QCOMPARE(edit(dialog, u"delay_ms"_qs)->text(), u"250"_qs);
    // The file has no timeout, so the field shows the default in seconds.
    QCOMPARE(edit(dialog, u"timeout"_qs)->text(), u"30"_qs);
    auto* baiduInterface = field<QComboBox>(dialog, u"baidu.interface"_qs);
    QCOMPARE(baiduInterface->currentText(), u"经典"_qs);
    QVERIFY(field<QRadioButton>(dialog, u"systemProxy"_qs)->isChecked());
    QVERIFY(field<QCheckBox>(dialog, u"robots"_qs)->isChecked());
    QVERIFY(!field<QCheckBox>(dialog, u"literal"_qs)->isChecked());
    // Engines with one interface offer only its wait.
    QVERIFY(!dialog->findChild<QComboBox*>(u"360.interface"_qs));
    QVERIFY(!dialog->findChild<QComboBox*>(u"google.interface"_qs));
    QVERIFY(!dialog->findChild<QLineEdit*>(u"google.delay_ms_min"_qs));
    QCOMPARE(edit(dialog, u"bing.delay_ms_max"_qs)->text(), u"3000"_qs);

    // The four edits take different paths through the file: per_host has blanks after its value,
    // timeout is missing from an existing section, interface is written without spaces around =,
    // and sogou needs a section of its own.
    edit(dialog, u"per_host"_qs)->setText(u"2"_qs);
    edit(dialog, u"timeout"_qs)->setText(u"45"_qs);
    baiduInterface->setCurrentIndex(baiduInterface->findText(u"当前"_qs));
    edit(dialog, u"sogou.delay_ms_min"_qs)->setText(u"500"_qs);
    okButton(dialog)->click();
    // The dialog may be deleted only once the event loop runs, so its disappearance is waited for.
    // The pointer must not be used after this until openSettings() assigns it again.
    QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());

    // The dialog shows many more values, but only the four that were changed are written; defaults
    // such as the retry count do not appear. The choice shown as "当前" is stored as "current".
    QCOMPARE(readAll(w.ini()),
        QByteArray("; Qelvo settings, kept by hand\n"
                   "[baidu]\n"
                   "# the classic page's result area\n"
                   "start_marker = <div id=\"content_left\">\n"
                   "excluded = http://cache.baidu.com|http://\"quoted\".example\n"
                   "interface=current\n"
                   "\n"
                   "[scan]\n"
                   "per_host = 2   \n"
                   "; slower for this site\n"
                   "delay_ms = 250\n"
                   "timeout = 45\n"
                   "\n"
                   "[sogou]\n"
                   "delay_ms_min = 500\n"));
    // Applied for the next run: the scan settings, and the engine settings read again from the file.
    QCOMPARE(w.ws.scanSettings().fetch.perHost, 2);
    // The field and the file hold seconds, the fetch settings milliseconds: 45 becomes 45000.
    QCOMPARE(w.ws.scanSettings().fetch.limits.timeoutMs, 45000);
    QCOMPARE(w.ws.scanSettings().fetch.delayMs, 250);
    const EngineConfig& engines = w.ws.search().engineConfig();
    QCOMPARE(engines.engine(EngineConfig::baidu).searchInterface, SearchInterface::Current);
    // This marker was not edited, so it shows that reading the engines again keeps what the file
    // already held.
    QCOMPARE(engines.engine(EngineConfig::baidu).startMarker, u"<div id=\"content_left\">"_qs);
    QCOMPARE(engines.engine(EngineConfig::sogou).current.delayMsMin, 500);
    QVERIFY(w.prompter.asked.isEmpty());

    // Saving again without a change leaves the file alone.
    const QByteArray saved = readAll(w.ini());
    dialog = w.openSettings();
    QVERIFY(dialog);
    QCOMPARE(field<QComboBox>(dialog, u"baidu.interface"_qs)->currentText(), u"当前"_qs);
    okButton(dialog)->click();
    QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());
    QCOMPARE(readAll(w.ini()), saved);
}

// The per-host limit set in the dialog is what a test server sees: in the run after OK, and in a run
// of the program started afresh, which reads it from qelvo.ini. Each run has a server of its own, so
// that connections kept from an earlier run do not count.
void tst_settings::perHostReachesNextRun()
{
    TestHttpServer servers[3];
    for (TestHttpServer& server : servers)
        QVERIFY(server.listen());
    QTemporaryDir home;
    {
        // The block ends this Window before the next one is built, so the second start can know
        // the limit only from the file. The directory is declared outside because it has to
        // outlive both.
        Window w(home.path());
        // There is no qelvo.ini yet, so the default limit of 8 applies. Twelve pages exceed both
        // limits tested, so the peak is set by the limit and not by the number of pages: 8 of 12
        // here, 2 of 12 later.
        QCOMPARE(peakConnectionsOfScan(w, servers[0], slowPages(servers[0], 12)), 8);

        SettingsDialog* dialog = w.openSettings();
        QVERIFY(dialog);
        edit(dialog, u"per_host"_qs)->setText(u"2"_qs);
        okButton(dialog)->click();
        QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());
        // The first save creates the file, with nothing in it but the changed key.
        QCOMPARE(readAll(w.ini()), QByteArray("[scan]\nper_host = 2\n"));
        QCOMPARE(peakConnectionsOfScan(w, servers[1], slowPages(servers[1], 12)), 2);
    }
    Window restarted(home.path());
    QCOMPARE(restarted.ws.scanSettings().fetch.perHost, 2);
    QCOMPARE(peakConnectionsOfScan(restarted, servers[2], slowPages(servers[2], 12)), 2);
}

// The group 网站深度 writes the [crawl] section, reaches the runs at once and is shown again at the
// next start; an emptied field is the default.
void tst_settings::crawlGroupKeptAndApplied()
{
    QTemporaryDir home;
    {
        Window w(home.path());
        QCOMPARE(w.ws.crawlRule(), CrawlRule());
        SettingsDialog* dialog = w.openSettings();
        QVERIFY(dialog);
        edit(dialog, u"crawl.depth"_qs)->setText(u"2"_qs);
        edit(dialog, u"crawl.follow"_qs)->setText(u"*/p/*  */q/*"_qs);
        field<QComboBox>(dialog, u"crawl.scope"_qs)->setCurrentIndex(1);
        field<QCheckBox>(dialog, u"crawl.sitemap"_qs)->setChecked(true);
        okButton(dialog)->click();
        QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());
        QCOMPARE(
            readAll(w.ini()), QByteArray("[crawl]\ndepth = 2\nscope = domain\nfollow = */p/* */q/*\nsitemap = true\n"));
        CrawlRule wanted;
        wanted.depth = 2;
        wanted.scope = CrawlRule::Scope::Domain;
        wanted.follow = { u"*/p/*"_qs, u"*/q/*"_qs };
        wanted.sitemap = true;
        QCOMPARE(w.ws.crawlRule(), wanted);
    }
    Window restarted(home.path());
    QCOMPARE(restarted.ws.crawlRule().follow, QStringList({ u"*/p/*"_qs, u"*/q/*"_qs }));
    SettingsDialog* dialog = restarted.openSettings();
    QVERIFY(dialog);
    QCOMPARE(edit(dialog, u"crawl.follow"_qs)->text(), u"*/p/* */q/*"_qs);
    edit(dialog, u"crawl.depth"_qs)->clear();
    edit(dialog, u"crawl.follow"_qs)->clear();
    okButton(dialog)->click();
    QTRY_VERIFY(!restarted.window.findChild<SettingsDialog*>());
    QCOMPARE(restarted.ws.crawlRule().depth, 0);
    QVERIFY(restarted.ws.crawlRule().follow.isEmpty());
    QVERIFY(restarted.ws.crawlRule().sitemap);
}

// The size limit of one page is shown and written as the other fetch values are.
void tst_settings::pageSizeLimitShownAndKept()
{
    Window w;
    SettingsDialog* dialog = w.openSettings();
    QVERIFY(dialog);
    QCOMPARE(edit(dialog, u"max_page_mb"_qs)->text(), u"32"_qs);
    edit(dialog, u"max_page_mb"_qs)->setText(u"0"_qs);
    QVERIFY(reason(dialog, u"max_page_mb.reason"_qs).startsWith(u"应为1到1024之间的整数"_qs));
    edit(dialog, u"max_page_mb"_qs)->setText(u"64"_qs);
    okButton(dialog)->click();
    QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());
    QCOMPARE(readAll(w.ini()), QByteArray("[scan]\nmax_page_mb = 64\n"));
    QCOMPARE(w.ws.scanSettings().fetch.limits.maxBodyBytes, 64LL * 1024 * 1024);
}

void tst_settings::invalidValueRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("customProxy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reasonLabel");
    QTest::addColumn<QString>("expected");

    QTest::newRow("per host 0") << u"per_host"_qs << false << u"0"_qs << u"per_host.reason"_qs
                                << u"应为1到64之间的整数，而不是“0”"_qs;
    QTest::newRow("parallel in words") << u"parallel"_qs << false << u"十六"_qs << u"parallel.reason"_qs
                                       << u"应为1到256之间的整数，而不是“十六”"_qs;
    QTest::newRow("time-out empty") << u"timeout"_qs << false << QString() << u"timeout.reason"_qs
                                    << u"应为1到86400之间的整数，而不是“”"_qs;
    QTest::newRow("contacts too many") << u"contacts"_qs << false << u"21"_qs << u"contacts.reason"_qs
                                       << u"应为0到20之间的整数，而不是“21”"_qs;
    QTest::newRow("proxy scheme") << u"proxy"_qs << true << u"ftp://127.0.0.1:21"_qs << u"proxy.reason"_qs
                                  << u"应为http://、https://、socks5://或socks5h://开头的代理地址"_qs;
    QTest::newRow("proxy chosen but empty")
        << u"proxy"_qs << true << QString() << u"proxy.reason"_qs << u"请填写代理服务器的地址，或选“使用系统代理”"_qs;
    QTest::newRow("wait not a number") << u"360.delay_ms_min"_qs << false << u"soon"_qs << u"360.reason"_qs
                                       << u"最短等待“soon”应为0到600000之间的毫秒数"_qs;
    QTest::newRow("wait over the limit") << u"baidu.delay_ms_max"_qs << false << u"600001"_qs << u"baidu.reason"_qs
                                         << u"最长等待“600001”应为0到600000之间的毫秒数"_qs;
    QTest::newRow("negative depth") << u"crawl.depth"_qs << false << u"-1"_qs << u"crawl.depth.reason"_qs
                                    << u"不能为负数"_qs;
    QTest::newRow("budget 0") << u"crawl.max_pages"_qs << false << u"0"_qs << u"crawl.max_pages.reason"_qs
                              << u"不能为0"_qs;
    QTest::newRow("pattern with a control character")
        << u"crawl.follow"_qs << false << u"*/a\x01*"_qs << u"crawl.follow.reason"_qs
        << u"模式“*/a\x01*”含空白或控制字符"_qs;
    QTest::newRow("wait out of order") << u"bing.delay_ms_min"_qs << false << u"5000"_qs << u"bing.reason"_qs
                                       << u"最短等待（5000）大于最长等待（3000）"_qs;
}

void tst_settings::invalidValueRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, customProxy);
    QFETCH(QString, text);
    QFETCH(QString, reasonLabel);
    QFETCH(QString, expected);

    Window w;
    SettingsDialog* dialog = w.openSettings();
    QVERIFY(dialog);
    QVERIFY(okButton(dialog)->isEnabled());
    if (customProxy)
        field<QRadioButton>(dialog, u"customProxy"_qs)->click();
    QLineEdit* box = edit(dialog, name);
    const QString good = box->text();
    box->setText(text);
    // Nothing waits between setText() and this check, so the reason has to be set while the text
    // changes.
    QVERIFY2(reason(dialog, reasonLabel).startsWith(expected), qPrintable(reason(dialog, reasonLabel)));
    QVERIFY(field<QLabel>(dialog, reasonLabel)->isVisible());
    // The reason wraps inside its group, and the window still fits a screen 800 pixels wide.
    QLabel* shown = field<QLabel>(dialog, reasonLabel);
    // geometry() is relative to the parent, so it is compared with a rectangle of the parent's
    // size at the origin. A label that runs past its group on any side fails.
    QVERIFY(QRect(QPoint(0, 0), shown->parentWidget()->size()).contains(shown->geometry()));
    // Retried, because the layout may settle the width only in a later pass of the event loop.
    QTRY_VERIFY(dialog->width() <= 800);
    QVERIFY(!okButton(dialog)->isEnabled());
    QVERIFY(!dialog->values());

    // Refused however it is asked for: nothing is written or applied.
    const ScanSettings before = w.ws.scanSettings();
    // Called directly, because a click on the disabled button would do nothing and so prove
    // nothing about accept() itself.
    dialog->accept();
    QVERIFY(dialog->isVisible());
    // The Window started in an empty directory, so any qelvo.ini here would have come from this
    // refused attempt.
    QVERIFY(!QFile::exists(w.ini()));
    QVERIFY(w.ws.scanSettings() == before);

    // In the proxy rows the bad text stays in its box, and choosing the system proxy has to be
    // enough to clear the reason: the address counts only while customProxy is selected.
    if (customProxy)
        field<QRadioButton>(dialog, u"systemProxy"_qs)->click();
    else
        box->setText(good);
    QVERIFY(reason(dialog, reasonLabel).isEmpty());
    QVERIFY(okButton(dialog)->isEnabled());
    QVERIFY(dialog->values());
}

// A qelvo.ini that the program cannot use is reported at start and kept as it is: the dialog says
// so and refuses to write around the line the user must correct.
void tst_settings::badFileReportedAndKept()
{
    QTemporaryDir home;
    const QByteArray bad = "[scan]\nper_host = 4\nspeed = 3\n";
    QVERIFY(writeFile(home.filePath(u"qelvo.ini"_qs), bad));
    Window w(home.path());
    const QStringList messages = w.prompter.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(u"有误，采集和搜索引擎使用默认设置"_qs) && messages[0].contains(u"第3行"_qs)
            && messages[0].contains(u"speed"_qs),
        qPrintable(messages[0]));
    QCOMPARE(w.ws.scanSettings().fetch.perHost, 8);

    SettingsDialog* dialog = w.openSettings();
    QVERIFY(dialog);
    auto* problem = field<QLabel>(dialog, u"fileProblem"_qs);
    QVERIFY(problem->isVisible());
    QVERIFY2(problem->text().contains(u"第3行"_qs), qPrintable(problem->text()));
    QCOMPARE(edit(dialog, u"per_host"_qs)->text(), u"8"_qs);
    // A valid number, so the click gets as far as saving and is refused for the file's fault
    // alone.
    edit(dialog, u"per_host"_qs)->setText(u"3"_qs);
    okButton(dialog)->click();
    QVERIFY(dialog->isVisible());
    QVERIFY2(reason(dialog, u"saveProblem"_qs).contains(u"请先在文件中改正这一处"_qs),
        qPrintable(reason(dialog, u"saveProblem"_qs)));
    QCOMPARE(readAll(w.ini()), bad);
    QCOMPARE(w.ws.scanSettings().fetch.perHost, 8);
}

void tst_settings::badFileReportedOnce_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("line");
    QTest::newRow("header without its bracket")
        << QByteArray("[scan\nper_host = 4\n[baidu]\nhost = x\n") << u"第1行"_qs;
    QTest::newRow("unknown section") << QByteArray("[scan]\nper_host = 4\n[baido]\nhost = x\n") << u"第3行"_qs;
    QTest::newRow("key before any section") << QByteArray("parallel = 0\n[scan]\n") << u"第1行"_qs;
    QTest::newRow("bad engine value") << QByteArray("[scan]\nper_host = 4\n[baidu]\nhost = http://x/\n") << u"第4行"_qs;
    // A file kept in the locale's encoding, with a [window] section of its own.
    QTest::newRow("not UTF-8") << QByteArray("[window]\nwidth = 900\n; \xb2\xe2\xca\xd4\n") << u"UTF-8"_qs;
}

// One reader for the whole file: a fault anywhere is one message at start, naming its line, and
// nothing of the file is used. The window says it will not write the file, and after it has been
// moved, resized and closed the file is as it was, byte for byte.
void tst_settings::badFileReportedOnce()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, line);
    QTemporaryDir home;
    QVERIFY(writeFile(home.filePath(u"qelvo.ini"_qs), ini));
    {
        Window w(home.path());
        const QStringList messages = w.prompter.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(line), qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(u"程序不会写入这个文件"_qs), qPrintable(messages[0]));
        QCOMPARE(w.ws.scanSettings().fetch.perHost, 8);
        w.window.resize(w.window.size() + QSize(40, 30));
        QTRY_VERIFY(w.window.width() > 0);
        QVERIFY(w.window.close());
        QCOMPARE(w.prompter.messages().size(), 1);
    }
    QCOMPARE(readAll(home.filePath(u"qelvo.ini"_qs)), ini);
}

// A file that cannot be written is reported in the dialog, which keeps its values; nothing is lost.
void tst_settings::unwritableFileReported()
{
    Window w;
    // Where the file would go does not exist (a directory that cannot be written, even by root).
    QVERIFY(QFile::link(w.dir.filePath(u"gone/qelvo.ini"_qs), w.ini()));
    SettingsDialog* dialog = w.openSettings();
    QVERIFY(dialog);
    edit(dialog, u"retries"_qs)->setText(u"5"_qs);
    okButton(dialog)->click();
    QVERIFY(dialog->isVisible());
    QVERIFY2(reason(dialog, u"saveProblem"_qs).contains(u"无法写入"_qs), qPrintable(reason(dialog, u"saveProblem"_qs)));
    QCOMPARE(edit(dialog, u"retries"_qs)->text(), u"5"_qs);
    // Still the value from before the edit: a failed save must not apply the 5 for the next run
    // either.
    QCOMPARE(w.ws.scanSettings().fetch.retries, 2);
    field<QPushButton>(dialog, u"cancel"_qs)->click();
    QTRY_VERIFY(!w.window.findChild<SettingsDialog*>());
    // Checked again after Cancel, because the 5 was still in the field when the dialog closed.
    QCOMPARE(w.ws.scanSettings().fetch.retries, 2);
}

void tst_settings::shortcutOpensOneDialog()
{
    Window w;
    // The shortcut reaches the window only while it is active, so activation is requested and
    // waited for before the key is sent.
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QTest::keyClick(&w.window, Qt::Key_Comma, Qt::ControlModifier);
    // Counted and not just found, so that a second dialog would be noticed.
    QCOMPARE(w.window.findChildren<SettingsDialog*>().size(), 1);
    SettingsDialog* dialog = w.window.findChild<SettingsDialog*>();
    QCOMPARE(dialog->windowTitle(), u"设置"_qs);
    QVERIFY(dialog->isVisible());
    // A second request shows the same dialog.
    w.window.findChild<QPushButton*>(u"cmdSettings"_qs)->click();
    QCOMPARE(w.window.findChildren<SettingsDialog*>().size(), 1);
}

// Provides the main() that creates the QApplication these widgets need and then runs the slots.
// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_MAIN(tst_settings)
#include "tst_settings.moc"
