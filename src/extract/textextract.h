#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// Position (from 1) of the first `marker` in `text`; with a non-zero flag the position after it.
// 0 for an empty text.
int FindTextPos(const QString& text, const QString& marker, int flag);

// Match lists: every match followed by CR LF. nullopt when the pattern engine fails.
std::optional<QString> ExtractEmails(const QString& text);
std::optional<QString> ExtractLinks(const QString& text);

// Every match (aa true) or the first (aa false) of the pattern `Start`, case ignored. Never fails:
// an engine failure gives what was collected before it.
QString body(const QString& wstr, const QString& Start, bool aa);

// Keeps the first of equal entries, in place, order kept.
void RemoveListDups(QStringList& list, bool caseSensitive);

// Every match of `re` in `text` (all, or the first only) as a match list; nullopt when the engine
// fails (or `re` is invalid), with what was found before the failure left in `collected`.
std::optional<QString> matchList(
    const QRegularExpression& re, const QString& text, bool all, QString* collected = nullptr);
