#pragma once

#include "sourcereader.h"

// The records of a web archive as its bytes arrive: whole records are read at once, `response` and
// `resource` ones become pages and the others are counted as passed. The record's HTTP header gives
// its status and charset; its provenance is its WARC-Target-URI with its WARC-Date.
class WarcRecords {
public:
    WarcRecords(const SourceInput& input, SourceContext& context);

    // Reads the whole records at the start of `data` and returns the bytes they took. With `end`, what
    // is left is a record cut short and named so.
    qsizetype feed(QByteArrayView data, bool end);
    // The bytes stopped being WARC: nothing more is read.
    bool failed() const { return m_failed; }
    // Counts the record being read as passed, for a caller that drops the rest of it itself.
    void dropPartial()
    {
        m_skip = 0;
        ++m_number;
    }
    // The locator of the record that comes next, for a problem found outside.
    QString nextLocator() const;

private:
    void readRecord(QByteArrayView header, QByteArrayView block);
    void readHttp(QByteArrayView block, const QString& locator, const QString& uri);
    void readContent(QByteArray body, QByteArray contentType, const QString& locator, const QString& uri);

    const SourceInput& m_input;
    SourceContext& m_context;
    int m_number = 0;
    qint64 m_skip = 0;
    qint64 m_offset = 0;
    bool m_failed = false;
};
