#pragma once

#include <QByteArray>
#include <QString>

// What one GET brought back. `completed` is the "ready state 4" of a synchronous client: the
// transfer ended and the whole body arrived (an HTTP error status still counts as completed).
struct FetchResult {
    QString url;
    QString finalUrl; // where the redirects, if any, ended; empty when the request never got that far
    bool completed = false;
    int status = 0;
    QByteArray body;
    QByteArray contentType; // the response's Content-Type header, empty when none
    QString error; // for diagnostics only; empty on success
};
