#pragma once

#include <QStringList>
#include <optional>

namespace Cli {

class Command;

// `extract addresses PATH…`: every file through the reader its content asks for, then the page reader.
struct SourceExtraction {
    QStringList paths; // "-" is standard input; none is standard input too
    bool recursive = false;
    QStringList include;
    QStringList exclude;
    std::optional<QString> format; // "tsv" or "jsonl"; nullopt: today's two columns for one stream
};

int extractAddressesFromSources(const Command& command, const SourceExtraction& extraction);

} // namespace Cli
