#pragma once

#include "sourcepage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The readers of PDF and archive (office, zip, tar) files, whose libraries parse untrusted bytes in
// depth: what they find is a list of parts, so that they can run in a confined worker as well as here.
// Locators in parts are relative to the document; the caller puts the document's own before them.
namespace DocumentReading {

enum class Kind : quint8 {
    Pdf = 1,
    Archive = 2,
};

struct Part {
    enum class Type : quint8 {
        Page = 1, // `bytes`: UTF-8 text; `text`: the document's title
        Member = 2, // an archive member to read as its content asks: `bytes` and its name in `text`
        Problem = 3, // `text`: the reason
    };
    Type type = Type::Problem;
    QString locator;
    QByteArray bytes;
    QString text;
};
using Parts = QList<Part>;

// What of the limits the readers keep.
struct Limits {
    qint64 memberBytes = 0;
    qint64 inflationRatio = 0;
};

// Reads the document in this process. A PDF needs the parser of pdfparse.cpp, which a program may be
// built without (it reads PDF files only in its workers); there it is a problem.
Parts read(Kind kind, QByteArrayView bytes, const Limits& limits);
Parts readPdf(QByteArrayView bytes);
using PdfParser = Parts (*)(QByteArrayView bytes);
void setPdfParser(PdfParser parser);
Parts readArchive(QByteArrayView bytes, const Limits& limits);
// Keeps the PDF library's global tables loaded for the rest of the process, with `sample` (a PDF)
// open: a process that can no longer open files reads them beforehand.
void holdPdfTables(QByteArrayView sample);

// Somewhere else to read documents: the programs install one before any file is read, and then no
// document is parsed in their own process.
class Runner {
public:
    enum class Status {
        Read,
        Crashed, // its reader died or overran its budget
        Unavailable, // there is nowhere to read it (no worker program)
        Refused, // `reason` says why
    };
    struct Outcome {
        Status status = Status::Crashed;
        Parts parts;
        QString reason;
    };
    virtual ~Runner() = default;
    virtual Outcome read(Kind kind, QByteArrayView bytes, const Limits& limits) = 0;
};
void setRunner(Runner* runner);
Runner* runner();

// The largest document a runner takes: its request must fit in one frame to the worker.
constexpr qint64 maxRemoteBytes = 72LL << 20;

} // namespace DocumentReading
