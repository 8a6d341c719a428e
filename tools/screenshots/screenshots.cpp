#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/sitesearch.h"
#include "tasks/tasklistmodel.h"
#include "ui/frmmain.h"
#include "ui/frmxm.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// Pictures of the main window in both modes and of the task editor, for a person to look at.
// Usage: screenshots [DIRECTORY]; exits 1 when a picture could not be taken or written.
namespace {

bool save(QWidget& widget, const QString& path)
{
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    QTemporaryDir programDir;
    if (!programDir.isValid())
        return 1;
    ScriptedPrompter prompter;
    Workspace ws(prompter, programDir.path());
    frmmain window(ws);

    ws.taskList().append({ u"机械网"_qs, u"http://www.example.com/company/list.asp?type=3&pn=[page]"_qs, u"1"_qs,
        u"20"_qs, u"1"_qs, u"机械行业企业名录"_qs });
    ws.taskList().append(
        { u"化工网"_qs, u"http://chem.example.org/list-[page].html"_qs, u"1"_qs, u"50"_qs, u"10"_qs, QString() });
    ws.taskList().setChecked(0, true);
    QStringList urls;
    for (int i = 1; i <= 3; ++i)
        urls.append(u"http://www.example.com/company/list.asp?type=3&pn="_qs + QString::number(i));
    ws.collectionUrlList().append(urls);
    ws.emailList().append({ { u"sales@example.com"_qs, u"机械企业名录 - 第1页"_qs, urls[0], {}, {} },
        { u"info@example.net"_qs, u"机械企业名录 - 第1页"_qs, urls[0], {}, {} },
        { u"service@example.org"_qs, u"联系我们"_qs, urls[1], {}, {} } });
    ws.siteList().append(QStringList { u"http://www.example.com"_qs, u"http://shop.example.net"_qs });
    ws.search().setText(SiteSearch::Box::SearchUrl,
        u"http://www.baidu.example/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=大量邮箱号&pn=[page]0&ver=0&cl=3&uim=0&usm=0"_qs);
    ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
    ws.search().setText(SiteSearch::Box::LastPage, u"50"_qs);
    ws.setStatus1(u"任务进行中...已搜到3个邮件,剩余1个网址。"_qs);
    ws.setStatus2(u"正在扫描"_qs + urls[1]);

    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    bool ok = save(window, out.filePath(QStringLiteral("frmmain-targeted.png")));

    window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
    ok = save(window, out.filePath(QStringLiteral("frmmain-search.png"))) && ok;

    auto* editor = new frmxm(ws, &window);
    editor->openChange(0);
    if (!QTest::qWaitForWindowExposed(editor))
        return 1;
    ok = save(*editor, out.filePath(QStringLiteral("frmxm.png"))) && ok;
    editor->close();
    return ok ? 0 : 1;
}
