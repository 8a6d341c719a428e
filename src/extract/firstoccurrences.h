#pragma once

#include <QSet>
#include <QString>

// The items of `list` whose key has not been seen before, in order: the first of every class of
// equal keys. Equality is an equivalence, so one pass with a set gives what comparing every later
// item with every kept one gives, in linear time. `list` itself is left as it is, so that a model
// can build the result before it announces the change.
template <typename List, typename KeyFn> List firstOccurrences(const List& list, KeyFn key)
{
    List kept;
    if (list.size() < 2)
        return list;
    QSet<QString> seen;
    seen.reserve(list.size());
    kept.reserve(list.size());
    for (const auto& item : list) {
        QString k = key(item);
        if (seen.contains(k))
            continue;
        seen.insert(std::move(k));
        kept.append(item);
    }
    return kept;
}
