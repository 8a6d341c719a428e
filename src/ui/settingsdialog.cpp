#include "settingsdialog.h"

#include "search/sitesearch.h"
#include "workspace/workspace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QColor ReasonColour(192, 0, 0);

// A reason as the window shows it: the fields named by their captions, not by the file's keys.
QString labelled(QString reason)
{
    // Longer keys first: delay_ms is the start of delay_ms_min.
    static const struct {
        const char16_t* key;
        const char16_t* label;
    } names[] = {
        { u"delay_ms_min", u"最短等待" },
        { u"delay_ms_max", u"最长等待" },
        { u"delay_ms", u"同一网站两次请求间隔" },
        { u"per_host", u"每个网站同时请求数" },
        { u"parallel", u"同时请求的网页数" },
        { u"timeout", u"网页超时" },
        { u"max_page_mb", u"单个网页最多读取" },
        { u"retries", u"重试次数" },
        { u"contacts", u"每个网站跟踪的联系页数" },
        { u"user_agent", u"User-Agent" },
        { u"ignore_robots", u"遵守robots.txt" },
    };
    for (const auto& n : names)
        reason.replace(QString::fromUtf16(n.key), QString::fromUtf16(n.label));
    return reason;
}

// The fixed width suits a reason standing beside a short field. Callers that put the reason under
// its field lift it again with a minimum of 0 and a maximum of QWIDGETSIZE_MAX.
QLabel* makeReason(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Wide enough for the longest reason in three lines, so that a reason does not reflow the window.
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("应为0到600000之间的整数，")) + 4);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ReasonColour);
    label->setPalette(palette);
    return label;
}

QLineEdit* makeNumberEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    return edit;
}

QString engineName(int engine)
{
    // Indexed by engine number without a range check, so engine must lie in 0..engineCount-1. The
    // order has to follow EngineConfig's numbering.
    static const char16_t* const names[EngineConfig::engineCount]
        = { u"百度", u"谷哥", u"雅虎", u"搜狗", u"360搜索", u"必应" };
    return QString::fromUtf16(names[engine]);
}

} // namespace

SettingsDialog::SettingsDialog(Workspace& workspace, QWidget* parent)
    : QDialog(parent)
    , m_ws(workspace)
    , m_path(workspace.files().configFile())
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("设置"));

    m_fileProblem = new QLabel(this);
    m_fileProblem->setObjectName(QStringLiteral("fileProblem"));
    m_fileProblem->setTextFormat(Qt::PlainText);
    m_fileProblem->setWordWrap(true);
    QPalette palette = m_fileProblem->palette();
    palette.setColor(QPalette::WindowText, ReasonColour);
    m_fileProblem->setPalette(palette);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(buildFetchGroup());
    left->addWidget(buildNetworkGroup());
    left->addWidget(buildFilterGroup());
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(buildReadingGroup());
    right->addWidget(buildEngineGroup());
    right->addWidget(buildCrawlGroup());
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);

    auto* note = new QLabel(
        QStringLiteral("设置保存在%1，从下一次采集开始使用。").arg(QDir::toNativeSeparators(m_path)), this);
    note->setObjectName(QStringLiteral("note"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);

    m_saveProblem = makeReason(this, QStringLiteral("saveProblem"));
    m_saveProblem->setMinimumWidth(0);
    m_saveProblem->setMaximumWidth(QWIDGETSIZE_MAX);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileProblem);
    layout->addLayout(columns);
    layout->addWidget(note);
    layout->addWidget(m_saveProblem);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The file is what the next start reads, and it may have been edited by hand since this start.
    const SettingsFile::Read read = SettingsFile::read(m_path);
    if (read.error.isEmpty()) {
        m_shown = read.settings;
        m_fileProblem->hide();
    } else {
        m_shown = { m_ws.scanSettings(), m_ws.search().engineConfig(), m_ws.filterSettings(), {}, m_ws.crawlRule() };
        m_fileProblem->setText(QStringLiteral("%1有误，程序没有使用它：%2。这里显示的是正在使用的设置；"
                                              "改正文件中的这一处之前，设置无法保存。")
                                   .arg(QDir::toNativeSeparators(m_path), read.error));
    }
    showValues(m_shown);
    validate();
}

QWidget* SettingsDialog::buildFetchGroup()
{
    auto* group = new QGroupBox(QStringLiteral("采集"), this);
    group->setObjectName(QStringLiteral("fetchGroup"));
    auto* grid = new QGridLayout(group);
    addScanField(grid, 0, "parallel", QStringLiteral("同时请求的网页数"));
    addScanField(grid, 1, "per_host", QStringLiteral("每个网站同时请求数"));
    addScanField(grid, 2, "delay_ms", QStringLiteral("同一网站两次请求间隔（毫秒）"));
    addScanField(grid, 3, "timeout", QStringLiteral("网页超时（秒）"));
    addScanField(grid, 4, "retries", QStringLiteral("重试次数（429、503）"));
    addScanField(grid, 5, "max_page_mb", QStringLiteral("单个网页最多读取（MB）"));
    return group;
}

QWidget* SettingsDialog::buildNetworkGroup()
{
    auto* group = new QGroupBox(QStringLiteral("网络"), this);
    group->setObjectName(QStringLiteral("networkGroup"));
    auto* grid = new QGridLayout(group);
    m_systemProxy = new QRadioButton(QStringLiteral("使用系统代理"), group);
    m_systemProxy->setObjectName(QStringLiteral("systemProxy"));
    m_customProxy = new QRadioButton(QStringLiteral("代理服务器"), group);
    m_customProxy->setObjectName(QStringLiteral("customProxy"));
    auto* choice = new QButtonGroup(group);
    choice->addButton(m_systemProxy);
    choice->addButton(m_customProxy);
    m_proxy = new QLineEdit(group);
    m_proxy->setObjectName(QStringLiteral("proxy"));
    m_proxy->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080"));
    m_proxyReason = makeReason(group, QStringLiteral("proxy.reason"));
    // The addresses and their reasons are long: each reason goes under its field here.
    m_proxyReason->setMinimumWidth(0);
    m_proxyReason->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->addWidget(m_systemProxy, 0, 0, 1, 2);
    grid->addWidget(m_customProxy, 1, 0);
    grid->addWidget(m_proxy, 1, 1);
    grid->addWidget(m_proxyReason, 2, 1);
    // Choosing the system proxy disables the address but leaves its text in place, so switching
    // back during the same visit brings it up again. check ignores the text meanwhile.
    connect(m_customProxy, &QRadioButton::toggled, m_proxy, &QLineEdit::setEnabled);
    connect(m_customProxy, &QRadioButton::toggled, this, &SettingsDialog::validate);
    connect(m_proxy, &QLineEdit::textChanged, this, &SettingsDialog::validate);

    // A reference into m_scanFields, which another addScanField call may move; finish with it
    // before adding the next field.
    ScanField& agent = addScanField(grid, 3, "user_agent", QStringLiteral("User-Agent"));
    agent.edit->setPlaceholderText(FetchSettings::defaultUserAgent());
    // Room for most of the default text; the window must fit a screen 800 pixels wide.
    agent.edit->setMinimumWidth(
        std::min(agent.edit->fontMetrics().horizontalAdvance(FetchSettings::defaultUserAgent()) + 16, 280));
    // addScanField put the reason in column 2 beside the field; it moves to row 4, under the
    // field, and loses its fixed width.
    grid->removeWidget(agent.reason);
    agent.reason->setMinimumWidth(0);
    agent.reason->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->addWidget(agent.reason, 4, 1);
    return group;
}

QWidget* SettingsDialog::buildReadingGroup()
{
    auto* group = new QGroupBox(QStringLiteral("提取"), this);
    group->setObjectName(QStringLiteral("readingGroup"));
    auto* grid = new QGridLayout(group);
    m_literal = new QCheckBox(QStringLiteral("经典读取方式（GB2312优先，原始匹配规则）"), group);
    m_literal->setObjectName(QStringLiteral("literal"));
    grid->addWidget(m_literal, 0, 0, 1, 3);
    const ScanField& contacts = addScanField(grid, 1, "contacts", QStringLiteral("每个网站跟踪的联系页数"));
    // Its reason goes under the field, which keeps the window within 800 pixels.
    grid->removeWidget(contacts.reason);
    contacts.reason->setMinimumWidth(0);
    contacts.reason->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->addWidget(contacts.reason, 2, 0, 1, 3);
    m_robots = new QCheckBox(QStringLiteral("遵守robots.txt"), group);
    m_robots->setObjectName(QStringLiteral("robots"));
    grid->addWidget(m_robots, 3, 0, 1, 3);
    return group;
}

QWidget* SettingsDialog::buildEngineGroup()
{
    auto* group = new QGroupBox(QStringLiteral("搜索引擎"), this);
    group->setObjectName(QStringLiteral("engineGroup"));
    auto* grid = new QGridLayout(group);
    const auto heading = [group](const QString& text) {
        auto* label = new QLabel(text, group);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    grid->addWidget(heading(QStringLiteral("接口")), 0, 1);
    grid->addWidget(heading(QStringLiteral("结果页之间等待（毫秒）")), 0, 2, 1, 3);
    int row = 1;
    for (int e = 0; e < EngineConfig::engineCount; ++e) {
        // An engine that offers neither setting gets no line, which is why the grid row is counted
        // apart from the engine number.
        if (!SettingsFile::offersDelay(e) && !SettingsFile::offersInterface(e))
            continue;
        const QString section = EngineConfig::sectionName(e);
        EngineFields fields;
        fields.engine = e;
        grid->addWidget(heading(engineName(e)), row, 0);
        if (SettingsFile::offersInterface(e)) {
            // For an engine without this choice interfaceBox stays unset and a fixed text takes
            // its place. showValues and check test the pointer before using it.
            fields.interfaceBox = new QComboBox(group);
            fields.interfaceBox->setObjectName(section + QStringLiteral(".interface"));
            // The enum value travels as item data, so showValues and check do not depend on the
            // order or the captions of the entries.
            fields.interfaceBox->addItem(QStringLiteral("当前"), QVariant::fromValue(int(SearchInterface::Current)));
            fields.interfaceBox->addItem(QStringLiteral("经典"), QVariant::fromValue(int(SearchInterface::Classic)));
            grid->addWidget(fields.interfaceBox, row, 1);
        } else {
            grid->addWidget(heading(QStringLiteral("当前")), row, 1);
        }
        if (SettingsFile::offersDelay(e)) {
            fields.delayMin = makeNumberEdit(group, section + QStringLiteral(".delay_ms_min"));
            fields.delayMax = makeNumberEdit(group, section + QStringLiteral(".delay_ms_max"));
            fields.reason = makeReason(group, section + QStringLiteral(".reason"));
            grid->addWidget(fields.delayMin, row, 2);
            grid->addWidget(heading(QStringLiteral("到")), row, 3);
            grid->addWidget(fields.delayMax, row, 4);
            // Under its fields and as wide as they are, so a long reason wraps inside the group.
            fields.reason->setMinimumWidth(0);
            fields.reason->setMaximumWidth(QWIDGETSIZE_MAX);
            // Hidden until check has something to report, so that an empty reason takes up no
            // height.
            fields.reason->hide();
            grid->addWidget(fields.reason, row + 1, 1, 1, 4);
            // An engine with delays uses two grid rows, the second for its reason: with fields in
            // row 1 the reason is in row 2 and the next engine starts in row 3.
            ++row;
            connect(fields.delayMin, &QLineEdit::textChanged, this, &SettingsDialog::validate);
            connect(fields.delayMax, &QLineEdit::textChanged, this, &SettingsDialog::validate);
        }
        // The struct is stored by value, so its pointers must be filled in before this point.
        m_engineFields.append(fields);
        ++row;
    }
    return group;
}

QWidget* SettingsDialog::buildFilterGroup()
{
    auto* group = new QGroupBox(QStringLiteral("过滤（多项用 | 分隔）"), this);
    group->setObjectName(QStringLiteral("filterGroup"));
    auto* grid = new QGridLayout(group);
    static constexpr struct {
        const char* key;
        const char16_t* label;
    } rows[] = {
        { "skip_sites", u"不访问的网站域名" },
        { "keep_domains", u"只保留的邮箱域名" },
        { "drop_domains", u"去掉的邮箱域名" },
        { "role_addresses", u"去掉的职能地址" },
    };
    int row = 0;
    for (const auto& r : rows) {
        auto* caption = new QLabel(QString::fromUtf16(r.label), group);
        caption->setTextFormat(Qt::PlainText);
        auto* edit = new QLineEdit(group);
        const QString key = QLatin1String(r.key);
        edit->setObjectName(key);
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(u'0') * 24);
        caption->setBuddy(edit);
        QLabel* reason = makeReason(group, key + QStringLiteral(".reason"));
        reason->setMinimumWidth(0);
        reason->setMaximumWidth(QWIDGETSIZE_MAX);
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(reason, row + 1, 1);
        row += 2;
        connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::validate);
        m_filterFields.append({ key, edit, reason });
    }
    return group;
}

QWidget* SettingsDialog::buildCrawlGroup()
{
    auto* group = new QGroupBox(QStringLiteral("网站深度"), this);
    group->setObjectName(QStringLiteral("crawlGroup"));
    auto* grid = new QGridLayout(group);
    static constexpr struct {
        const char* key;
        const char16_t* label;
        const char16_t* hint;
    } rows[] = {
        { "depth", u"跟踪层数", u"0：只读所给网页" },
        { "max_pages", u"每站页数上限", u"默认" },
        { "follow", u"只跟踪的链接", u"*为通配，多项用空格分隔" },
        { "skip", u"不跟踪的链接", u"优先于只跟踪的链接" },
        { "max_addresses", u"每站邮件上限", u"0：不限" },
        { "max_run_addresses", u"每次邮件上限", u"0：不限" },
    };
    int row = 0;
    for (const auto& r : rows) {
        auto* caption = new QLabel(QString::fromUtf16(r.label), group);
        caption->setTextFormat(Qt::PlainText);
        auto* box = new QLineEdit(group);
        const QString key = QLatin1String(r.key);
        box->setObjectName(QStringLiteral("crawl.") + key);
        const CrawlRule::Key* k = CrawlRule::key(key);
        box->setPlaceholderText(QString::fromUtf16(r.hint));
        caption->setBuddy(box);
        QLabel* reason = makeReason(group, QStringLiteral("crawl.") + key + QStringLiteral(".reason"));
        reason->setMinimumWidth(0);
        reason->setMaximumWidth(QWIDGETSIZE_MAX);
        grid->addWidget(caption, row, 0);
        grid->addWidget(box, row, 1);
        grid->addWidget(reason, row + 1, 0, 1, 2);
        row += 2;
        connect(box, &QLineEdit::textChanged, this, &SettingsDialog::validate);
        m_crawlFields.append({ k, box, reason });
    }
    auto* scopeCaption = new QLabel(QStringLiteral("范围"), group);
    m_scope = new QComboBox(group);
    m_scope->setObjectName(QStringLiteral("crawl.scope"));
    m_scope->addItem(QStringLiteral("同一主机"), int(CrawlRule::Scope::Host));
    m_scope->addItem(QStringLiteral("同一域名"), int(CrawlRule::Scope::Domain));
    scopeCaption->setBuddy(m_scope);
    grid->addWidget(scopeCaption, row, 0);
    grid->addWidget(m_scope, row, 1);
    m_sitemap = new QCheckBox(QStringLiteral("读取网站地图"), group);
    m_sitemap->setObjectName(QStringLiteral("crawl.sitemap"));
    grid->addWidget(m_sitemap, row + 1, 0, 1, 2);
    return group;
}

// Adds a caption, a field and a reason label in one grid row and records them for showValues and
// check. The key must be one that ScanSettings::key knows, because both later use the returned
// pointer without testing it.
SettingsDialog::ScanField& SettingsDialog::addScanField(
    QGridLayout* grid, int row, const char* key, const QString& label)
{
    // The grid has to be installed on its group box already; the new widgets take that box as
    // their parent.
    QWidget* group = grid->parentWidget();
    auto* caption = new QLabel(label, group);
    caption->setTextFormat(Qt::PlainText);
    const QString name = QLatin1String(key);
    // The user agent is free text and gets a plain edit; the other scan fields get the narrow
    // number edit.
    auto* edit = name == u"user_agent" ? new QLineEdit(group) : makeNumberEdit(group, name);
    edit->setObjectName(name);
    caption->setBuddy(edit);
    QLabel* reason = makeReason(group, name + QStringLiteral(".reason"));
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(reason, row, 2);
    connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::validate);
    m_scanFields.append({ ScanSettings::key(name), edit, reason });
    return m_scanFields.last();
}

void SettingsDialog::showValues(const ProgramSettings& settings)
{
    for (const ScanField& field : std::as_const(m_scanFields))
        field.edit->setText(field.key->get(settings.scan));
    const bool system = settings.scan.fetch.proxy.isEmpty();
    m_systemProxy->setChecked(system);
    m_customProxy->setChecked(!system);
    m_proxy->setText(settings.scan.fetch.proxy);
    m_proxy->setEnabled(!system);
    m_literal->setChecked(settings.scan.literal);
    m_robots->setChecked(!settings.scan.ignoreRobots);
    for (const FilterField& field : std::as_const(m_filterFields)) {
        field.edit->setText(settings.filter.value(field.key));
        field.edit->setCursorPosition(0);
    }
    for (const CrawlField& field : std::as_const(m_crawlFields)) {
        field.edit->setText(field.key->get(settings.crawl));
        field.edit->setCursorPosition(0);
    }
    m_scope->setCurrentIndex(m_scope->findData(int(settings.crawl.scope)));
    m_sitemap->setChecked(settings.crawl.sitemap);
    for (const EngineFields& fields : std::as_const(m_engineFields)) {
        const EngineSettings& engine = settings.engines.engine(fields.engine);
        if (fields.interfaceBox)
            fields.interfaceBox->setCurrentIndex(
                fields.interfaceBox->findData(QVariant::fromValue(int(engine.searchInterface))));
        if (fields.delayMin) {
            fields.delayMin->setText(QString::number(engine.current.delayMsMin));
            fields.delayMax->setText(QString::number(engine.current.delayMsMax));
        }
    }
}

std::optional<ProgramSettings> SettingsDialog::check() const
{
    ProgramSettings out = m_shown;
    bool good = true;
    for (const ScanField& field : m_scanFields) {
        const QString reason = field.key->set(out.scan, field.edit->text());
        field.reason->setText(labelled(reason));
        good = good && reason.isEmpty();
    }

    QString proxyReason;
    const ScanSettings::Key* proxy = ScanSettings::key(QStringLiteral("proxy"));
    if (m_systemProxy->isChecked())
        proxy->set(out.scan, QString());
    else if (m_proxy->text().trimmed().isEmpty())
        proxyReason = QStringLiteral("请填写代理服务器的地址，或选“使用系统代理”");
    else
        proxyReason = proxy->set(out.scan, m_proxy->text());
    m_proxyReason->setText(labelled(proxyReason));
    good = good && proxyReason.isEmpty();

    for (const FilterField& field : m_filterFields) {
        const QString reason = out.filter.set(field.key, field.edit->text());
        field.reason->setText(labelled(reason));
        field.reason->setVisible(!reason.isEmpty());
        good = good && reason.isEmpty();
    }

    // Every crawl value is read anew: an emptied field is the default, as in the file.
    out.crawl = CrawlRule();
    for (const CrawlField& field : m_crawlFields) {
        const QString text = field.edit->text();
        const QString reason = text.trimmed().isEmpty() ? QString() : field.key->set(out.crawl, text);
        field.reason->setText(labelled(reason));
        field.reason->setVisible(!reason.isEmpty());
        good = good && reason.isEmpty();
    }
    out.crawl.scope = static_cast<CrawlRule::Scope>(m_scope->currentData().toInt());
    out.crawl.sitemap = m_sitemap->isChecked();

    out.scan.literal = m_literal->isChecked();
    out.scan.ignoreRobots = !m_robots->isChecked();

    for (const EngineFields& fields : m_engineFields) {
        EngineSettings& engine = out.engines.engine(fields.engine);
        if (fields.interfaceBox)
            engine.searchInterface = static_cast<SearchInterface>(fields.interfaceBox->currentData().toInt());
        if (!fields.delayMin)
            continue;
        const QString reason
            = SettingsFile::setDelay(out.engines, fields.engine, fields.delayMin->text(), fields.delayMax->text());
        fields.reason->setText(labelled(reason));
        fields.reason->setVisible(!reason.isEmpty());
        good = good && reason.isEmpty();
    }
    if (!good)
        return std::nullopt;
    return out;
}

void SettingsDialog::validate()
{
    // check also rewrites the reason labels, so this one call updates both the explanations and
    // the OK button.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(check().has_value());
}

std::optional<ProgramSettings> SettingsDialog::values() const
{
    // Reads the fields as they stand, saved or not, and gives nullopt while one of them is
    // refused.
    return check();
}

void SettingsDialog::accept()
{
    const std::optional<ProgramSettings> wanted = check();
    if (!wanted)
        return;
    const QString problem = SettingsFile::write(m_path, *wanted);
    // Nothing is applied that the file does not keep: the next start would quietly differ.
    if (!problem.isEmpty()) {
        m_saveProblem->setText(problem);
        return;
    }
    m_saveProblem->clear();
    m_ws.setScanSettings(wanted->scan);
    m_ws.setFilterSettings(wanted->filter);
    m_ws.setCrawlRule(wanted->crawl);
    m_ws.search().loadEngineConfig(m_path);
    QDialog::accept();
}
