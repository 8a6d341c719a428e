#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

// Inflates a gzip or deflate body piece by piece as it arrives, never past the room it is given.
// A body is whole only when its stream ended (`atEnd`): a stream that stops short is a cut body,
// however the transfer itself ended.
class BodyInflater {
public:
    enum class Coding {
        Gzip, // one or more gzip members (a zlib stream labelled gzip is taken too)
        Deflate, // a zlib stream, or the bare deflate stream that some servers send instead
    };
    enum class Result { Ok, OverLimit, Corrupt };

    explicit BodyInflater(Coding coding);
    ~BodyInflater();
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;

    // Appends what `in` inflates to to `out`. OverLimit as soon as `out` would grow past `limit`,
    // `out` then filled up to it; after anything but Ok the inflater takes no more input.
    Result feed(QByteArrayView in, QByteArray& out, qint64 limit);
    bool atEnd() const;

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};
