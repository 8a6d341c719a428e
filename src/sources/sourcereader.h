#pragma once

#include "sourcepage.h"

#include <QByteArrayView>
#include <QStringView>
#include <functional>

// Where a reader is in its file: the input it reads and the place it stands at.
struct SourceInput {
    QByteArray bytes; // often raw data over a mapping or over the enclosing input: valid during the read
    QString name; // the file's or member's name: a hint when the content alone does not tell
    QString source; // the file:// URL of the file
    QString locator; // where this input stands in the file; empty for the file itself
    int depth = 0; // how many archives, attachments and compressed files enclose it
};

class SourceContext;
namespace DocumentReading {
enum class Kind : quint8;
}

// A kind of file. Every reader yields pages; the one page reader turns them into rows, so that a new
// format is a new reader and nothing else.
class SourceReader {
public:
    virtual ~SourceReader() = default;
    // The kind's name in messages ("PDF", "WARC").
    virtual const char* kind() const = 0;
    // Whether `head` (the first bytes) is this kind; `name` may break a tie for formats without a magic.
    virtual bool recognises(QByteArrayView head, QStringView name) const = 0;
    virtual void read(const SourceInput& input, SourceContext& context) const = 0;
};

// What a reader gives its pages and problems to, and how it hands a nested input (an attachment, a
// zip member, an inflated stream) to whichever reader its content asks for.
class SourceContext {
public:
    using PageSink = std::function<void(SourcePage&&)>;

    SourceContext(const SourceLimits& limits, PageSink sink);

    const SourceLimits& limits() const { return m_limits; }
    void page(SourcePage&& page) { m_sink(std::move(page)); }
    void problem(const QString& locator, const QString& reason);
    // A record passed over on purpose (a WARC request, revisit, metadata): counted, not a problem.
    void skipped() { ++m_skipped; }

    // Reads `input` with the reader its content asks for; past the depth limit it is named a problem.
    // `quiet` leaves an input that no reader takes (an image attachment) unread without a problem.
    void readNested(const SourceInput& input, bool quiet = false);

    const QList<SourceProblem>& problems() const { return m_problems; }
    int skippedCount() const { return m_skipped; }

private:
    SourceLimits m_limits;
    PageSink m_sink;
    QList<SourceProblem> m_problems;
    int m_skipped = 0;
};

// Reads one input from its top: the reader by its magic bytes, the name as the hint. Text and HTML are
// the last resort; a binary that no reader takes is a problem when its name promises text (or when
// `quietBinary` is false), and passed over otherwise.
void readSource(const SourceInput& input, SourceContext& context, bool quietBinary);

// The readers, in the order their magic is tried.
const QList<const SourceReader*>& sourceReaders();

namespace SourceReaders {
// One reader of each kind; each lives in its own file.
const SourceReader& pdf();
const SourceReader& zip();
const SourceReader& gzip();
const SourceReader& warc();
const SourceReader& mbox();
const SourceReader& mail();

// Reads a PDF or an archive with the document runner when one is installed, here otherwise, and hands
// what it found to `context`.
void readDocument(DocumentReading::Kind kind, const SourceInput& input, SourceContext& context);
} // namespace SourceReaders

// A locator step for a member of an archive or an attachment: "!name".
QString memberLocator(const QString& parent, const QString& member);
