#include "fuzzcheck.h"
#include "worker/workerprotocol.h"

using namespace WorkerProtocol;

// The bytes a worker (or the program) reads off its socket, in pieces of the sizes the input's first
// bytes give: the frames come out the same however the bytes are cut, each frame is exactly the
// bytes it was read from, and every payload that decodes (as scripts or their answer, as a document
// or its parts) encodes back to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    FrameReader whole;
    whole.append(input);
    QList<Frame> frames;
    while (std::optional<Frame> f = whole.next())
        frames.append(*f);

    FrameReader cut;
    QList<Frame> cutFrames;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        cut.append(input.sliced(at, std::min(piece, input.size() - at)));
        while (std::optional<Frame> f = cut.next())
            cutFrames.append(*f);
    }
    FUZZ_CHECK(cut.broken() == whole.broken());
    FUZZ_CHECK(cutFrames.size() == frames.size());

    QByteArray again;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        FUZZ_CHECK(f.kind == cutFrames[i].kind && f.payload == cutFrames[i].payload);
        FUZZ_CHECK(quint32(f.payload.size()) <= maxPayload);
        again += frame(f.kind, f.payload);
        if (const std::optional<ScriptsRequest> request = decodeScripts(f.payload)) {
            QList<QStringView> views;
            for (const QString& s : request->scripts)
                views.append(s);
            FUZZ_CHECK(encodeScripts(views, request->limits) == f.payload);
        }
        if (const std::optional<ScriptsAnswer> answer = decodeAnswer(f.payload))
            FUZZ_CHECK(encodeAnswer(*answer) == f.payload);
        if (const std::optional<DocumentRequest> document = decodeDocument(f.payload))
            FUZZ_CHECK(encodeDocument(document->kind, document->bytes, document->limits) == f.payload);
        if (const std::optional<DocumentAnswer> parts = decodeParts(f.payload))
            FUZZ_CHECK(encodeParts(*parts) == f.payload);
    }
    FUZZ_CHECK(input.startsWith(again));
    if (!whole.broken())
        FUZZ_CHECK(whole.wanted() > 0 || again.size() == input.size());
    return 0;
}
