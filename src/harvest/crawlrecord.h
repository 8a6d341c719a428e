#pragma once

#include "contactcrawl.h"
#include "fetchwindow.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// A page that a crawl under way has read, kept (by a session) from the moment it is read until the
// page of the list it belongs to is committed. A run that goes on after a kill takes these in place
// of asking the pages again: with the same answers, the crawl's frontier takes the same pages in the
// same order, so the stored pages with their links are the frontier's state.
struct CrawlRecord {
    bool collection = false; // of the collection run (otherwise the site run)
    bool listPage = false; // a page of the list (its crawl's start), else a page its links led to
    qint64 pos = 0; // the page of the list whose crawl read it (the first to ask it)
    // A page of the list: its position; a linked page: its normalised URL; a crawl's sitemaps:
    // "sitemap " and the crawl's start.
    QString key;
    QByteArray data; // what was read, rows and links included

    friend bool operator==(const CrawlRecord&, const CrawlRecord&) = default;
};

namespace CrawlRecords {

// A linked page: how it went, its rows, and the links a crawl may follow from it.
CrawlRecord linkedPage(bool collection, qint64 pos, const ContactPage& page, const QList<QUrl>& links);
bool readLinkedPage(const CrawlRecord& record, ContactPage* page, QList<QUrl>* links);

// A page of the list as the window had it ready; `url` is the list's text it was fetched for.
CrawlRecord listPage(bool collection, qint64 pos, const QString& url, const FetchWindow::Page& page);
bool readListPage(const CrawlRecord& record, QString* url, FetchWindow::Page* page);

// The pages a crawl's sitemaps listed.
CrawlRecord sitemaps(bool collection, const QString& site, const QList<QUrl>& urls);
bool readSitemaps(const CrawlRecord& record, QString* site, QList<QUrl>* urls);

} // namespace CrawlRecords
