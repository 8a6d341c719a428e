#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One page that a reader found in a file: what the page reader reads, and where it came from.
struct SourcePage {
    QByteArray bytes;
    QByteArray contentType; // as a server would send it ("text/html; charset=gbk"); empty when none is known
    QString title; // the title the format itself gives (a mail's Subject, a PDF's Title); empty: the page's own
    QString source; // a place that opens it: the file's file:// URL or a WARC record's target URI
    QString locator; // where in the source ("#page=3", "!word/document.xml"); empty for the whole file
};

// One address of a page with where it was found.
struct SourceRow {
    QString address;
    QString foundBy;
    QString title;
    QString source;
    QString locator;
};

// Something in a file that could not be read; the rest of the file still is.
struct SourceProblem {
    QString locator;
    QString reason;
};

// The bounds every reader keeps, so that no input can exhaust memory or recurse without end.
struct SourceLimits {
    qint64 fileBytes = 4LL << 30; // a larger file is not read
    qint64 memberBytes = 256LL << 20; // an inflated member, a zip entry, a WARC record, a mail part
    qint64 inflationRatio = 200; // inflated bytes per compressed byte, counted past the first megabyte
    int depth = 5; // archives, attachments and compressed files inside one another
    int multipartDepth = 32; // multiparts inside one another within one message
};
