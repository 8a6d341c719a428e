#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The members of a gzip file one at a time, each inflated whole into memory within a cap, so that a
// file of many members (a .warc.gz of one member per record) is read in bounded memory.
class GzipMembers {
public:
    enum class Status {
        Member, // one whole member is in `out`
        End, // no input left
        OverCap, // the member inflates past the cap: `out` holds its first `cap` bytes, the rest is passed
        Ratio, // the file inflates past the ratio cap: reading stops
        Damaged, // the data is not gzip (or is corrupt): reading stops, `out` holds what inflated
        Truncated, // the file ends inside a member: `out` holds what inflated
    };

    GzipMembers(QByteArrayView compressed, qint64 ratioCap);
    ~GzipMembers();
    GzipMembers(const GzipMembers&) = delete;
    GzipMembers& operator=(const GzipMembers&) = delete;

    Status next(QByteArray& out, qint64 cap);
    qsizetype consumed() const { return m_pos; }
    // The reason for a status other than Member and End, for a message.
    static QString reason(Status status, qint64 cap);

private:
    QByteArrayView m_in;
    qsizetype m_pos = 0;
    qint64 m_inflated = 0;
    qint64 m_ratioCap;
    struct Stream;
    Stream* m_stream;
};
