#include "resultpagestep.h"

#include "core/fetchresult.h"
#include "core/pagefetcher.h"
#include "core/pagetext.h"
#include "core/textextract.h"

#include <QUrl>

namespace {

QString cutResultArea(const QString& page, const QString& startMarker, const QString& endMarker)
{
    const int s = FindTextPos(page, startMarker, 1);
    const int e = FindTextPos(page, endMarker, 0);
    if (e >= s && s >= 1)
        return page.mid(s - 1, e - s);
    return page;
}

QString deleteExcluded(QString text, const QString& excluded)
{
    if (excluded.isEmpty())
        return text;
    for (const QString& prefix : excluded.split(u'|')) {
        if (!prefix.isEmpty())
            text.remove(prefix, Qt::CaseSensitive);
    }
    return text;
}

QStringList siteLinks(const QString& links)
{
    QStringList out;
    if (links.isEmpty())
        return out;
    for (const QString& piece : links.split(QStringLiteral("\r\n"))) {
        if (piece.trimmed().isEmpty())
            continue;
        if (piece.contains(QLatin1String(".png")) || piece.contains(QLatin1String(".gif"))
            || piece.contains(QLatin1String(".js")))
            continue;
        out.append(piece);
    }
    return out;
}

// A transfer that broke off is no answer, whatever status line came before the break.
int answeredStatus(const FetchResult& result)
{
    return result.completed ? result.status : 0;
}

} // namespace

ResultPageStep::ResultPageStep(PageFetcher& fetcher, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
{
}

ResultPageStep::~ResultPageStep()
{
    abort();
}

QStringList ResultPageStep::classicSites(const QString& pageText, const ClassicArea& area)
{
    const QString text
        = deleteExcluded(cutResultArea(pageText, area.startMarker, area.endMarker), area.excludedPrefixes);
    return siteLinks(ExtractLinks(text).value_or(QString()));
}

void ResultPageStep::read(const QString& url, const CurrentProfile& profile, std::function<ClassicArea()> area)
{
    abort();
    m_profile = profile;
    m_area = std::move(area);
    const quint64 generation = m_generation;
    if (!m_profile.isValid()) {
        m_reply = GetHtml(m_fetcher, url, this, [this, generation](const QString& pageText) {
            if (generation == m_generation)
                classicFetched(pageText);
        });
        return;
    }
    FetchOptions once;
    once.retryBlocked = false;
    m_reply = m_fetcher.get(url, {}, once);
    connect(m_reply, &FetchReply::finished, this, [this, generation](const FetchResult& result) {
        if (generation == m_generation)
            currentFetched(result);
    });
}

void ResultPageStep::abort()
{
    ++m_generation;
    if (m_reply)
        m_reply->abort();
    m_reply = nullptr;
    m_redirects.clear();
    m_sites.clear();
}

void ResultPageStep::classicFetched(const QString& pageText)
{
    m_reply = nullptr;
    if (found(classicSites(pageText, m_area ? m_area() : ClassicArea())))
        finish(ResultPage::Verdict::Ok);
}

void ResultPageStep::currentFetched(const FetchResult& result)
{
    m_reply = nullptr;
    ResultResponse response;
    response.url = QUrl(result.finalUrl.isEmpty() ? result.url : result.finalUrl);
    response.status = answeredStatus(result);
    response.location = result.location;
    response.body = result.body;
    const ResultPage page = ResultParser::parse(m_profile, response);
    if (page.verdict != ResultPage::Verdict::Ok) {
        finish(page.verdict, page.reason);
        return;
    }
    if (!found(page.sites()))
        return;
    m_redirects = page.redirects();
    resolveNextRedirect();
}

void ResultPageStep::resolveNextRedirect()
{
    if (m_redirects.isEmpty()) {
        finish(ResultPage::Verdict::Ok);
        return;
    }
    const QString url = m_redirects.takeFirst();
    const quint64 generation = m_generation;
    FetchOptions once;
    once.followRedirects = false;
    once.retryBlocked = false;
    m_reply = m_fetcher.get(url, {}, once);
    connect(m_reply, &FetchReply::finished, this, [this, generation, url](const FetchResult& result) {
        if (generation == m_generation)
            redirectFetched(url, result);
    });
}

void ResultPageStep::redirectFetched(const QString& url, const FetchResult& result)
{
    m_reply = nullptr;
    const QUrl requestUrl(url);
    const int status = answeredStatus(result);
    // The engine may ask for verification on its redirect links as well as on its result pages.
    const std::optional<QUrl> target = ResultParser::redirectTarget(requestUrl, status, result.location, result.body);
    if (isBlocked(result) || (target && m_profile.isBlockedTarget(*target))) {
        m_redirects.clear();
        finish(ResultPage::Verdict::Blocked,
            target ? QStringLiteral("结果链接转到了验证页面（%1）").arg(target->toString())
                   : QStringLiteral("搜索引擎拒绝了结果链接（HTTP %1）").arg(status));
        return;
    }
    // A link that cannot be resolved is one result less, not a reason to stop.
    const QString site = ResultParser::resolvedSite(m_profile, requestUrl, status, result.location, result.body);
    if (found(site.isEmpty() ? QStringList() : QStringList { site }))
        resolveNextRedirect();
}

bool ResultPageStep::found(const QStringList& sites)
{
    if (sites.isEmpty())
        return true;
    m_sites.append(sites);
    const quint64 generation = m_generation;
    emit sitesFound(sites);
    return generation == m_generation; // the owner may have ended the read from its slot
}

void ResultPageStep::finish(ResultPage::Verdict verdict, const QString& reason)
{
    // The owner may start the next read from its slot.
    ResultPageOutcome outcome { verdict, reason, std::exchange(m_sites, {}) };
    m_redirects.clear();
    emit finished(outcome);
}
