#pragma once

#include "emailhit.h"

#include <QString>

// The columns of an EmailHit, in the order the list shows them and the exports write them: the list
// and its view show the first `listed`, an export writes all `count`.
namespace EmailColumns {

enum Column : int { Address, SourceTitle, SourceUrl, FoundAt, FoundBy };
constexpr int listed = 3;
constexpr int count = 5;
// The list's own column after the listed ones, when it shows one (a verdict, say).
constexpr int extra = listed;

// The text of a column the row holds as text: Address, SourceTitle or SourceUrl. The time and the way
// found are written by each reader in its own form.
inline const QString& text(const EmailHit& hit, int column)
{
    switch (column) {
    case Address:
        return hit.address;
    case SourceTitle:
        return hit.sourceTitle();
    default:
        return hit.sourceUrl();
    }
}

} // namespace EmailColumns
