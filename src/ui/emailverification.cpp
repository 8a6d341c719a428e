#include "emailverification.h"

#include "base/prompter.h"
#include "emaillistview.h"
#include "harvest/emailexport.h"
#include "harvest/exportwriters.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "search/programconfig.h"
#include "verify/addresssyntax.h"
#include "verify/addressverifier.h"
#include "verify/domainverifier.h"
#include "verify/verdictstore.h"
#include "workspace/sessionmirror.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QProgressDialog>

EmailVerification::EmailVerification(Workspace& ws, EmailListView& view)
    : QObject(&view)
    , m_ws(ws)
    , m_view(view)
{
    m_ws.scans().setEndNote([this] { return knownNote(); });
    m_ws.emailExport().setExtraColumns([this] { return exportColumns(); });
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(200);
    connect(&m_refresh, &QTimer::timeout, this, &EmailVerification::refresh);
    // The known addresses imported before a restart come back with the session's rows.
    connect(&m_ws.session(), &SessionMirror::statusLinesRestored, this, [this] {
        const QString keys = m_ws.session().value(KnownAddresses::sessionKey());
        if (keys.isEmpty())
            return;
        m_known.addSessionValue(keys);
        showColumn();
        refresh();
    });
}

EmailVerification::~EmailVerification()
{
    // The view's filter, the list's column and the runs' end text call back into this object.
    m_ws.scans().setEndNote({});
    m_ws.emailExport().setExtraColumns({});
    m_view.viewModel().setRowFilter({});
    m_ws.emailList().setExtraColumn({}, {});
    m_verifier.reset();
    m_domains.reset();
}

bool EmailVerification::isRunning() const
{
    return !m_pending.isEmpty();
}

void EmailVerification::showColumn()
{
    if (!m_ws.emailList().hasExtraColumn())
        m_ws.emailList().setExtraColumn(
            QStringLiteral("验证"), [this](const EmailHit& hit) { return cellText(hit.address); },
            [this](const QString& domain) { return domainText(domain); });
}

QString EmailVerification::cellText(const QString& address) const
{
    const auto it = m_verdicts.constFind(address);
    if (it != m_verdicts.constEnd()) {
        const QString flags = verifyFlagsText(it->flags);
        return flags.isEmpty() ? verifyStatusText(it->status)
                               : verifyStatusText(it->status) + QStringLiteral("，") + flags;
    }
    if (m_pending.contains(address))
        return QStringLiteral("验证中");
    return m_known.contains(address) ? QStringLiteral("已有") : QString();
}

QString EmailVerification::domainText(const QString& domain) const
{
    if (!m_domains)
        return QString();
    const std::optional<AddressParts> parts = splitAddress(QStringLiteral("a@") + domain);
    if (!parts)
        return verifyStatusText(VerifyStatus::BadSyntax);
    const DomainVerdict* v = m_domains->verdict(parts->domain);
    if (!v)
        return QString();
    return v->mxHost.isEmpty() ? verifyStatusText(v->status)
                               : verifyStatusText(v->status) + QStringLiteral("（") + v->mxHost + u'）';
}

const AddressVerdict* EmailVerification::verdict(const QString& address) const
{
    const auto it = m_verdicts.constFind(address);
    return it == m_verdicts.constEnd() ? nullptr : &it.value();
}

bool EmailVerification::verifyRows(const QList<int>& rows)
{
    if (!m_domains) {
        const ProgramConfigLoad config = ProgramConfig::load(m_ws.files().configFile());
        QString error = config.error;
        std::unique_ptr<DnsResolver> resolver;
        if (error.isEmpty())
            resolver = DnsResolver::create(config.settings.verify, &error);
        if (!resolver) {
            m_ws.prompter().message(QStringLiteral("无法验证邮箱：%1").arg(error), Prompter::Kind::Application);
            return false;
        }
        m_domains = std::make_unique<DomainVerifier>(std::move(resolver));
        // The window's session keeps the verdicts: a domain decided before a restart is not asked again.
        m_domains->preload(VerdictStore::read(m_ws.session().values()));
        connect(m_domains.get(), &DomainVerifier::verdictReady, this,
            [this](const QString& domain, const DomainVerdict& verdict) {
                if (VerdictStore::keeps(verdict))
                    m_ws.session().setValue(VerdictStore::key(domain), VerdictStore::value(verdict));
            });
        makeVerifier();
    }
    const EmailListModel& list = m_ws.emailList();
    QList<int> chosen = rows;
    if (chosen.isEmpty()) {
        for (int row = 0; row < list.count(); ++row)
            chosen.append(row);
    }
    qint64 added = 0;
    for (int row : std::as_const(chosen)) {
        if (row < 0 || row >= list.count())
            continue;
        const QString& address = list.at(row).address;
        if (m_pending.contains(address))
            continue;
        // Asked again, the known verdict comes back at once from the domains' cache.
        m_verdicts.remove(address);
        m_pending.insert(address, true);
        m_verifier->add(address);
        ++added;
    }
    if (added == 0)
        return true;
    m_asked += added;
    showColumn();
    m_ws.emailList().extraColumnChanged();
    if (!m_progress) {
        m_progress = new QProgressDialog(&m_view);
        m_progress->setObjectName(QStringLiteral("verifyProgress"));
        m_progress->setWindowTitle(QStringLiteral("验证邮箱"));
        m_progress->setCancelButtonText(QStringLiteral("取消"));
        m_progress->setMinimumDuration(0);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        connect(m_progress, &QProgressDialog::canceled, this, &EmailVerification::cancel);
    }
    m_progress->setRange(0, int(qMin<qint64>(m_asked, INT_MAX)));
    m_progress->setValue(int(m_answered));
    m_progress->setLabelText(QStringLiteral("正在验证邮箱：%1/%2").arg(m_answered).arg(m_asked));
    m_progress->show();
    return true;
}

void EmailVerification::verdictCame(const AddressVerdict& verdict)
{
    if (!m_pending.remove(verdict.address))
        return;
    m_verdicts.insert(verdict.address, verdict);
    ++m_answered;
    if (!m_refresh.isActive())
        m_refresh.start();
    if (m_pending.isEmpty()) {
        m_refresh.stop();
        refresh();
    }
}

void EmailVerification::refresh()
{
    m_ws.emailList().extraColumnChanged();
    if (m_show != Show::All)
        m_view.viewModel().setRowFilter([this](int row) { return accepts(row); });
    if (m_progress) {
        m_progress->setValue(int(qMin<qint64>(m_answered, INT_MAX)));
        m_progress->setLabelText(QStringLiteral("正在验证邮箱：%1/%2").arg(m_answered).arg(m_asked));
    }
    if (m_pending.isEmpty()) {
        if (m_progress)
            m_progress->hide();
        m_asked = m_answered = 0;
        emit finished();
    }
}

void EmailVerification::cancel()
{
    if (!m_domains)
        return;
    // The domains being asked get no verdict, and the addresses waiting for them none either: a new
    // address verifier starts afresh over the verdicts decided so far.
    m_domains->cancel();
    makeVerifier();
    m_pending.clear();
    m_refresh.stop();
    refresh();
}

void EmailVerification::makeVerifier()
{
    FlagRules rules;
    rules.roles = m_ws.filterSettings().roleAddresses;
    rules.known = &m_known;
    m_verifier = std::make_unique<AddressVerifier>(*m_domains, rules);
    connect(m_verifier.get(), &AddressVerifier::verified, this,
        [this](qint64, const AddressVerdict& v) { verdictCame(v); });
}

bool EmailVerification::importKnown(const QString& path, QString* error)
{
    if (m_known.load(path, error) < 0)
        return false;
    m_ws.session().setValue(KnownAddresses::sessionKey(), m_known.sessionValue());
    for (auto it = m_verdicts.begin(); it != m_verdicts.end(); ++it) {
        if (m_known.contains(it.key()))
            it->flags |= VerifyFlag::Known;
    }
    showColumn();
    refresh();
    return true;
}

bool EmailVerification::accepts(int row) const
{
    const QString& address = m_ws.emailList().at(row).address;
    const AddressVerdict* v = verdict(address);
    switch (m_show) {
    case Show::All:
        return true;
    case Show::Deliverable:
        return v && canReceiveMail(v->status);
    case Show::Undeliverable:
        return v && !canReceiveMail(v->status) && v->status != VerifyStatus::DnsError;
    case Show::DnsError:
        return v && v->status == VerifyStatus::DnsError;
    case Show::Known:
        return m_known.contains(address);
    case Show::New:
        return !m_known.contains(address);
    }
    return true;
}

void EmailVerification::setShow(Show show)
{
    m_show = show;
    if (show == Show::All)
        m_view.viewModel().setRowFilter({});
    else
        m_view.viewModel().setRowFilter([this](int row) { return accepts(row); });
}

QList<int> EmailVerification::deliverableRows() const
{
    QList<int> rows;
    const EmailListModel& list = m_ws.emailList();
    for (int row = 0; row < list.count(); ++row) {
        const QString& address = list.at(row).address;
        const AddressVerdict* v = verdict(address);
        if (!v || !canReceiveMail(v->status))
            continue;
        if (m_show == Show::New && m_known.contains(address))
            continue;
        rows.append(row);
    }
    return rows;
}

std::optional<QList<EmailHit>> EmailVerification::newRows() const
{
    if (m_show != Show::New || m_known.isEmpty())
        return std::nullopt;
    QList<EmailHit> rows;
    for (const EmailHit& hit : m_ws.emailList().rows()) {
        if (!m_known.contains(hit.address))
            rows.append(hit);
    }
    return rows;
}

QString EmailVerification::knownNote() const
{
    if (m_known.isEmpty())
        return QString();
    qint64 known = 0;
    for (const EmailHit& hit : m_ws.emailList().rows()) {
        if (m_known.contains(hit.address))
            ++known;
    }
    return QStringLiteral("，其中已有%1个").arg(known);
}

ExportWriters::ExtraColumns EmailVerification::exportColumns() const
{
    if (!m_domains && m_known.isEmpty())
        return {};
    ExportWriters::ExtraColumns columns;
    columns.titles = { QStringLiteral("验证"), QStringLiteral("标记") };
    columns.text = [this](const EmailHit& hit, int column) {
        const AddressVerdict* v = verdict(hit.address);
        if (column == 0)
            return v ? verifyStatusText(v->status) : QString();
        if (v)
            return verifyFlagsText(v->flags);
        return m_known.contains(hit.address) ? verifyFlagsText(VerifyFlag::Known) : QString();
    };
    return columns;
}

bool EmailVerification::exportDeliverable()
{
    const QList<int> rows = deliverableRows();
    if (rows.isEmpty()) {
        m_ws.prompter().message(QStringLiteral("没有可收信的邮箱（请先验证邮箱）"), Prompter::Kind::Application);
        return false;
    }
    Prompter::SaveRequest request;
    request.title = QStringLiteral("保存可收信的邮件地址");
    request.directory = m_ws.emailExport().directory();
    request.presetName = QStringLiteral("newemail.txt");
    request.filter = ExportWriters::dialogFilter();
    const std::optional<QString> path = m_ws.prompter().saveFileName(request);
    if (!path)
        return false;
    QList<EmailHit> hits;
    hits.reserve(rows.size());
    for (int row : rows)
        hits.append(m_ws.emailList().at(row));
    QString error;
    if (!ExportWriters::write(*path, hits, &error, exportColumns())) {
        m_ws.prompter().message(
            QStringLiteral("无法保存%1：%2").arg(QDir::toNativeSeparators(*path), error), Prompter::Kind::Application);
        return false;
    }
    return true;
}
