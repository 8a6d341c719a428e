#pragma once

#include <QString>

class EngineConfig;

// One search engine as its button uses it.
struct EngineProfile {
    QString caption;
    QString urlPrefix; // the result-page URL before the keyword
    QString urlSuffix; // after the keyword; holds "[page]"
    QString firstPage;
    QString lastPage;
    QString startMarker;
    QString endMarker;
    QString excludedPrefixes; // joined with "|"
    bool usable = false;

    // The classic interface of the built-in engine `engine` (0 Baidu, 1 Google, 2 Yahoo China, 3 Sogou, the
    // order of their buttons) with the hosts, markers and excluded prefixes of `config`. 360 Search (4) and
    // Bing (5) have no classic interface: their profile has only a caption and is not usable.
    static EngineProfile builtIn(int engine, const EngineConfig& config);
};
