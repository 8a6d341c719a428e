#pragma once

#include "currentprofile.h"

#include <QString>
#include <functional>
#include <optional>

// Where a classic result page's results stand: between the two markers, with every occurrence of
// the excluded prefixes ("|"-joined) deleted before the links are taken.
struct ClassicArea {
    QString startMarker;
    QString endMarker;
    QString excludedPrefixes;
};

// What may change while a single search runs, because the window stays usable and the run honours
// it: the search URL and the chosen engine's area, asked for on every page, and the last page, asked
// for at the end of every page. nullopt lastPage: the box holds no number now.
struct SearchEdits {
    QString searchUrl;
    ClassicArea area;
    std::optional<int> lastPage;
};

// One search of one keyword on one engine, as the search panel or the command line builds it. The
// run reads only this value, never the window.
struct SearchRequest {
    QString searchUrl; // the result-page URL with the page placeholder in it
    int firstPage = 1;
    int lastPage = 50;
    // Valid: the engine's current interface. Not valid: its classic result pages, read between the
    // markers of `area`, the way Qelvo 1.0 read them.
    CurrentProfile current;
    ClassicArea area;
    // Asked afresh where the run would otherwise take the values above; empty: nothing changes
    // during the run. The bounds are always taken at the start.
    std::function<SearchEdits()> edits;

    bool classic() const { return !current.isValid(); }
    SearchEdits now() const { return edits ? edits() : SearchEdits { searchUrl, area, lastPage }; }
};
