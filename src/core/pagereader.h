#pragma once

#include "addressextract.h"
#include "htmldocument.h"
#include "pagedecode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// How a page is to be read.
struct PageReadOptions {
    bool unescapeJs = false; // \uXXXX escapes undone before the addresses are taken (the collection run)
    bool scripts = true; // inline scripts that may write addresses are run in the script sandbox
    bool links = false; // the page's links are read too, resolved against `base`
    QUrl base;
};

// What a page gave: how it was decoded, its title, its rows and, when asked, its links.
struct PageReading {
    QString charset;
    CharsetSource source = CharsetSource::Undeclared;
    QString title;
    QList<FoundAddress> rows;
    QList<HtmlLink> links;
    bool scriptsFailed = false; // the page's scripts were to run and could not: their rows are missing
};

// Reads one fetched page in the default mode: the charset chain, the title as a browser shows it,
// the extraction pipeline and, for pages whose scripts write addresses, the sandbox's rows
// (foundBy "script") after the others. `contentType` is the response's header, empty when none.
// Only what is read is decoded: the title and the runs of bytes where an address can be, unless links or
// scripts need the whole text.
PageReading readPage(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options);

// The same, with the whole page decoded first: the reference that readPage must equal.
PageReading readPageDecodingAll(const QByteArray& body, const QByteArray& contentType, const PageReadOptions& options);

// Whether reading `body` may take long beyond its size (scripts to run), so that a caller with a
// worker thread gives the page to it.
bool readingMayTakeLong(QByteArrayView body);
