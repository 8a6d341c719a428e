#include "scanwalks.h"

#include "contactstep.h"
#include "crawl/crawlurl.h"
#include "fetch/fetchresult.h"
#include "pagescan.h"

void ScanWalk::pageRead(qint64, const QString&, const FetchWindow::Page&) { }

bool ScanWalk::readyToCommit(qint64, const QString&)
{
    return true;
}

void ScanWalk::addTo(PageCommit&, const QString&) { }

bool ScanWalk::takeCounted(const QList<CountedContactPage>&)
{
    return false;
}

bool ScanWalk::takeRead(const QList<CrawlRecord>&)
{
    return false;
}

QString ScanWalk::completionText(qint64 total) const
{
    QString text = QStringLiteral("任务完成：共扫描了") + QString::number(total)
        + (readsAsCollection() ? QStringLiteral("个网页") : QStringLiteral("个网站"));
    if (const int contacts = contactPages(); contacts > 0)
        text += QStringLiteral("（另有") + QString::number(contacts) + QStringLiteral("个联系页）");
    return text;
}

FetchWindow::Processor CollectionWalk::reader(bool literal, bool scripts) const
{
    if (literal) {
        return [](const FetchResult& result, const QString& url, bool second) {
            return second ? PageScan::collectionSecondFetch(result, url) : PageScan::collectionFirstFetch(result, url);
        };
    }
    return [scripts](const FetchResult& result, const QString& url, bool) {
        return PageScan::collectionPipelinePage(result, result.contentType, url, scripts);
    };
}

FetchWindow::Processor SiteWalk::reader(bool literal, bool scripts) const
{
    if (literal)
        return [](const FetchResult& result, const QString& url, bool) { return PageScan::sitePage(result, url); };
    return [scripts](const FetchResult& result, const QString& url, bool) {
        return PageScan::sitePipelinePage(result, result.contentType, url, false, scripts);
    };
}

ContactWalk::ContactWalk(std::unique_ptr<ScanWalk> reading, PageFetcher& fetcher,
    const ContactCrawl::Settings& settings, bool scripts, const QStringList& sitePages, bool anyCrawls, RuleOf ruleOf,
    std::function<void(qint64 pos)> ready, std::function<void(qint64 pos, int depth, int read)> progress,
    std::function<void(const CrawlRecord& record)> record)
    : m_reading(std::move(reading))
    , m_crawls(anyCrawls)
    , m_ruleOf(std::move(ruleOf))
    , m_ready(std::move(ready))
    , m_record(std::move(record))
{
    // A contact page carries its own title and URL, read as a site page is; a collection run's
    // detail page is titled and read as a page of the list is.
    ContactCrawl::RowsFunction rows;
    if (m_reading->readsAsCollection()) {
        rows = [scripts](const FetchResult& result) {
            return PageScan::collectionPipelinePage(result, result.contentType, result.url, scripts);
        };
    } else {
        rows = [scripts](const FetchResult& result) {
            return PageScan::sitePipelinePage(result, result.contentType, result.url, false, scripts);
        };
    }
    m_crawl = std::make_unique<ContactCrawl>(fetcher, settings, std::move(rows));
    m_crawl->setSitePages(sitePages);
    if (!crawls())
        return;
    if (m_record) {
        const bool collection = m_reading->readsAsCollection();
        m_crawl->setRecorder([this, collection](const ContactPage& page, const QList<QUrl>& links, qint64 pos) {
            m_record(CrawlRecords::linkedPage(collection, pos, page, links));
        });
        m_crawl->setSitemapRecorder([this, collection](const QString& site, const QList<QUrl>& urls) {
            m_record(CrawlRecords::sitemaps(collection, site, urls));
        });
    }
    QObject::connect(m_crawl.get(), &ContactCrawl::crawlProgress, m_crawl.get(),
        [this, progress = std::move(progress)](const QString& via, int depth, int read) {
            // The list page is named by its place: the crawl's URL is its normalised form.
            for (const auto& [at, step] : m_steps) {
                if (CrawlUrl::normalise(step.url) == via) {
                    progress(at, depth, read);
                    return;
                }
            }
        });
}

ContactWalk::~ContactWalk() = default;

FetchWindow::Processor ContactWalk::reader(bool, bool scripts) const
{
    // Only outside the literal mode: the literal mode follows no links.
    const bool crawls = this->crawls();
    if (readsAsCollection()) {
        return [crawls, scripts](const FetchResult& result, const QString& url, bool) {
            PageScan::Outcome out = PageScan::collectionPipelinePage(result, result.contentType, url, scripts);
            if (crawls)
                PageScan::addCrawlLinks(out, result, url);
            return out;
        };
    }
    return [crawls, scripts](const FetchResult& result, const QString& url, bool) {
        PageScan::Outcome out = PageScan::sitePipelinePage(result, result.contentType, url, true, scripts);
        if (crawls)
            PageScan::addCrawlLinks(out, result, url);
        return out;
    };
}

void ContactWalk::pageRead(qint64 pos, const QString& url, const FetchWindow::Page& page)
{
    const CrawlRule* own = m_ruleOf ? m_ruleOf(pos, url) : nullptr;
    const bool crawls = this->crawls() && (own ? own : &m_crawl->settings().rule)->crawls();
    // Every list page read ahead is kept, with or without links: a restart then asks none of
    // those that were read.
    if (crawls && m_record) {
        const auto told = m_recorded.find(pos);
        if (told == m_recorded.end() || told->second != url) {
            m_recorded[pos] = url;
            m_record(CrawlRecords::listPage(m_reading->readsAsCollection(), pos, url, page));
        }
    }
    if (page.contacts.isEmpty() && (!crawls || page.links.isEmpty()))
        return;
    const auto known = m_steps.find(pos);
    if (known != m_steps.end() && known->second.url == url)
        return;
    m_steps[pos] = Step { url, false, {} };
    ContactStep* step = crawls
        ? m_crawl->crawl(url, page.finalUrl, page.contacts, page.links, int(page.hits.size()), pos, own)
        : m_crawl->follow(url, page.contacts);
    // The crawl ends with the walk, and no step finishes after it.
    QObject::connect(step, &ContactStep::finished, m_crawl.get(),
        [this, pos, url](const QList<ContactPage>& pages) { done(pos, url, pages); });
}

bool ContactWalk::readyToCommit(qint64 pos, const QString& url)
{
    const auto it = m_steps.find(pos);
    return it == m_steps.end() || it->second.url != url || it->second.done;
}

void ContactWalk::done(qint64 pos, const QString& url, const QList<ContactPage>& pages)
{
    const auto it = m_steps.find(pos);
    if (it == m_steps.end() || it->second.url != url)
        return;
    it->second.done = true;
    it->second.pages = pages;
    m_ready(pos);
}

void ContactWalk::addTo(PageCommit& commit, const QString& url)
{
    const qint64 pos = commit.pos;
    m_recorded.erase(m_recorded.begin(), m_recorded.upper_bound(pos));
    // The limit per run counts rows in the order they are committed, as a run that reads one page
    // at a time counts them: the pages after the one that reached it keep none, whether or not
    // they were read meanwhile.
    const int runLimit = crawls() ? m_crawl->settings().rule.maxAddressesPerRun : 0;
    const auto overLimit = [&] { return runLimit && m_committedRows >= runLimit; };
    if (overLimit()) {
        commit.rows.clear();
        commit.outcome.rows = 0;
    }
    m_committedRows += commit.rows.size();
    if (const auto it = m_steps.find(pos); it != m_steps.end() && it->second.url == url) {
        // Rank order keeps the list the same from run to run; a page that two sites link to goes in
        // after the first of them.
        for (const ContactPage& contact : it->second.pages) {
            int rows = 0;
            if (contact.outcome == ContactPage::Outcome::Fetched && m_crawl->claimForCommit(contact) && !overLimit()) {
                commit.rows.append(contact.hits);
                rows = int(contact.hits.size());
                m_committedRows += rows;
            }
            if (!contact.requested() || m_reported.contains(contact.url))
                continue;
            m_reported.insert(contact.url);
            commit.counted.append({ pos, contact.url, contact.finalUrl == contact.url ? QString() : contact.finalUrl });
            PageOutcome outcome;
            outcome.url = contact.url;
            outcome.via = contact.via;
            outcome.depth = contact.depth;
            outcome.status = contact.status;
            outcome.kind = contact.kind;
            if (contact.outcome == ContactPage::Outcome::Failed && outcome.kind == FetchError::None)
                outcome.kind = FetchError::BadResponse;
            outcome.bytes = contact.bytes;
            outcome.elapsedMs = contact.elapsedMs;
            outcome.charset = contact.charset;
            outcome.scriptsFailed = contact.scriptsFailed;
            outcome.rows = rows;
            // A crawl's pages are pages of the run in their own right: the failed ones are listed to
            // be tried again. A site's contact pages stay out of the list, as they always did.
            if (crawls() && outcome.failed())
                commit.linkedFailed.append(FailedPage { outcome.url, outcome.failureText(), outcome.via });
            commit.contactOutcomes.append(outcome);
        }
    }
    m_steps.erase(pos);
}

bool ContactWalk::takeCounted(const QList<CountedContactPage>& counted)
{
    m_crawl->addCountedPages(counted);
    for (const CountedContactPage& page : counted)
        m_reported.insert(page.url);
    return true;
}

void ContactWalk::setRunRows(qint64 rows)
{
    m_committedRows = rows;
    m_crawl->setRowsBefore(rows);
}

bool ContactWalk::takeRead(const QList<CrawlRecord>& records)
{
    if (!crawls())
        return false;
    QList<std::pair<ContactPage, QList<QUrl>>> pages;
    QHash<QString, QList<QUrl>> sitemaps;
    for (const CrawlRecord& record : records) {
        if (record.listPage) {
            QString url;
            FetchWindow::Page page;
            if (CrawlRecords::readListPage(record, &url, &page))
                m_recorded[record.pos] = url; // already kept
            continue;
        }
        ContactPage page;
        QList<QUrl> links;
        QString site;
        if (CrawlRecords::readLinkedPage(record, &page, &links))
            pages.append({ std::move(page), std::move(links) });
        else if (CrawlRecords::readSitemaps(record, &site, &links))
            sitemaps.insert(site, links);
    }
    m_crawl->addReadPages(pages);
    m_crawl->addReadSitemaps(sitemaps);
    return true;
}

QString ContactWalk::completionText(qint64 total) const
{
    if (!crawls())
        return ScanWalk::completionText(total);
    QString text = QStringLiteral("任务完成：共扫描了") + QString::number(total)
        + (readsAsCollection() ? QStringLiteral("个网页") : QStringLiteral("个网站"));
    if (const int pages = contactPages(); pages > 0)
        text += QStringLiteral("（另有") + QString::number(pages) + QStringLiteral("个链接页）");
    if (m_crawl->sitesOverBudget() > 0)
        text += QStringLiteral("（%1个网站达到页数上限）").arg(m_crawl->sitesOverBudget());
    return text;
}

RetryWalk::RetryWalk(std::unique_ptr<ScanWalk> reading)
    : m_reading(std::move(reading))
{
}
