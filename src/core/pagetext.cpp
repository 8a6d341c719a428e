#include "pagetext.h"

#include "fetchresult.h"

QString getHtmlText(const FetchResult&) { return {}; }

QString getHtmlNoCacheText(const FetchResult&, const QString&) { return {}; }

std::optional<QString> BytesToText(const QByteArray&, const QString&) { return QString(); }

QString RegExpTesthtml(const QString&) { return {}; }

std::optional<QString> UnescapeUnicode(const QString& text) { return text; }
