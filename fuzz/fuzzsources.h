#pragma once

#include "fuzzcheck.h"
#include "sources/sourcereader.h"

#include <QStringList>

// What a reader made of fuzz bytes: every page and problem in order, as one comparable list.
struct SourceOutcome {
    QStringList events;
    int pages = 0;
};

// Small caps, so that a run spends its time in the parsing rather than in copying.
inline SourceLimits fuzzLimits()
{
    SourceLimits limits;
    limits.memberBytes = 1 << 20;
    limits.depth = 3;
    limits.multipartDepth = 8;
    return limits;
}

// Runs `reader` on the bytes; every page must stay within the caps.
inline SourceOutcome readWith(const SourceReader& reader, const QByteArray& bytes, const QString& name)
{
    SourceOutcome out;
    const SourceLimits limits = fuzzLimits();
    SourceContext context(limits, [&](SourcePage&& page) {
        FUZZ_CHECK(page.bytes.size() <= 3 * limits.memberBytes);
        ++out.pages;
        out.events.append(
            page.locator + u' ' + QString::fromLatin1(page.contentType) + u' ' + QString::number(qHash(page.bytes)));
    });
    reader.read(SourceInput { bytes, name, QStringLiteral("file:///f"), QString(), 0 }, context);
    for (const SourceProblem& problem : context.problems())
        out.events.append(problem.locator + QStringLiteral(": ") + problem.reason);
    return out;
}
