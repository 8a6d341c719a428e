#include "textextract.h"

int FindTextPos(const QString&, const QString&, int) { return 0; }

std::optional<QString> ExtractEmails(const QString&) { return QString(); }

std::optional<QString> ExtractLinks(const QString&) { return QString(); }

QString body(const QString&, const QString&, bool) { return {}; }

void RemoveListDups(QStringList&, bool) { }
