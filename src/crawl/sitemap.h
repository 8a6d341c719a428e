#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One sitemap file: a list of pages (`urlset`, or plain text with one URL a line) or a list of
// further sitemaps (`sitemapindex`). Gzip-compressed files are inflated first.
struct SitemapFile {
    // The protocol's limits per file; a gzip file's inflated size is held to the same cap.
    static constexpr int maxUrls = 50000;
    static constexpr qint64 maxBytes = 50 * 1024 * 1024;

    enum class Kind { Pages, Index, Invalid };
    Kind kind = Kind::Invalid;
    QStringList urls; // the `loc`s in file order, at most `maxUrls`
    qint64 dropped = 0; // `loc`s past `maxUrls`
    QString error; // for the log: why the file is Invalid, or why it was cut short

    static SitemapFile parse(const QByteArray& body);
};

// The `Sitemap:` lines of a robots.txt, in file order, each once (absolute URLs only).
QStringList robotsSitemaps(const QByteArray& robotsTxt);
