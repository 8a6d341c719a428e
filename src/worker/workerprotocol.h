#pragma once

#include "sources/documentreading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The frames that the program and its confined workers exchange over the worker's socket. A frame is
// a little-endian u32 payload length, a one-byte kind and the payload; every kind has a payload
// layout of its own, and a payload that does not match its layout exactly is refused whole.
// Text goes as UTF-16 code units, as the program holds it, so that what a page's scripts are and
// what they wrote cross unchanged (unpaired surrogates too).
namespace WorkerProtocol {

enum class Kind : quint8 {
    Ready = 1, // worker → program, once, when its confinement is in force
    RunScripts = 2, // program → worker: a page's inline scripts and their limits
    ScriptsWritten = 3, // worker → program: what they wrote
    Refused = 4, // worker → program: a request it could not take (a UTF-8 message)
    ReadDocument = 5, // program → worker: a PDF or an archive and the limits to read it within
    DocumentRead = 6, // worker → program: the parts found in it
    Probe = 0x70, // test builds of the worker only: try a call the confinement forbids
    ProbeAnswer = 0x71, // its outcome, a UTF-8 message
};

constexpr qsizetype headerSize = 5;
// Twice the largest page body the fetcher takes, in UTF-16, with room for the rest of a request.
constexpr quint32 maxPayload = 80u << 20;

struct Frame {
    Kind kind = Kind::Refused;
    QByteArray payload;
};

QByteArray frame(Kind kind, QByteArrayView payload);

// Collects bytes as they arrive and hands out whole frames. A length above maxPayload or a kind it
// does not know breaks the stream for good: the peer is not one to go on talking to.
class FrameReader {
public:
    void append(QByteArrayView bytes);
    std::optional<Frame> next();
    bool broken() const { return m_broken; }
    // Bytes still wanted for the frame begun (its header first), so that a reader asks for no more.
    qsizetype wanted() const;

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_broken = false;
};

struct ScriptLimits {
    quint32 budgetMs = 50;
    quint64 capturedChars = 1 << 20;
    quint64 memoryBytes = 256ULL << 20;
};

struct ScriptsRequest {
    ScriptLimits limits;
    QList<QString> scripts;
};

struct ScriptsAnswer {
    QString captured;
    bool stopped = false;
    quint64 cpuMs = 0; // the worker's processor time so far, which its limit counts against
};

QByteArray encodeScripts(const QList<QStringView>& scripts, const ScriptLimits& limits);
std::optional<ScriptsRequest> decodeScripts(QByteArrayView payload);
QByteArray encodeAnswer(const ScriptsAnswer& answer);
std::optional<ScriptsAnswer> decodeAnswer(QByteArrayView payload);

struct DocumentRequest {
    DocumentReading::Kind kind = DocumentReading::Kind::Pdf;
    DocumentReading::Limits limits;
    QByteArray bytes;
};

QByteArray encodeDocument(DocumentReading::Kind kind, QByteArrayView bytes, const DocumentReading::Limits& limits);
std::optional<DocumentRequest> decodeDocument(QByteArrayView payload);
// The parts, and the worker's processor time so far as with scripts.
struct DocumentAnswer {
    DocumentReading::Parts parts;
    quint64 cpuMs = 0;
};
QByteArray encodeParts(const DocumentAnswer& answer);
std::optional<DocumentAnswer> decodeParts(QByteArrayView payload);

} // namespace WorkerProtocol
