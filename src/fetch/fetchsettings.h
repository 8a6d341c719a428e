#pragma once

#include "fetchlimits.h"

#include <QString>

// How the fetcher treats the hosts it talks to. The defaults are what the program uses.
struct FetchSettings {
    int perHost = 8; // requests at once to one host (host and port)
    int total = 16; // requests at once over all hosts; more wait inside the fetcher
    // A request that has heard nothing this long after it started stops counting against `total`,
    // so that a site that accepts a connection and then says nothing does not hold a place for its
    // whole time-out; it keeps that time-out and its place under `perHost`. 0: never (and never when
    // `total` is 1, which fetches strictly one page at a time).
    int quietAfterMs = 1000;
    // Requests open at once, quiet ones included, as a multiple of `total`: a list full of dead
    // sites stays bounded.
    int openFactor = 4;
    int delayMs = 0; // least time between the starts of two requests to one host
    int retries = 2; // further tries of a page answered 429 or 503
    int backoffCapMs = 60 * 1000; // longest wait before such a try, whatever Retry-After says
    // After this many connection failures or time-outs in a row with no answer in between, the
    // host's waiting pages fail at once; one page tries the host again after `deadHostRetryMs`.
    int deadHostFailures = 3;
    int deadHostRetryMs = 30 * 1000;
    // http://, https://, socks5:// or socks5h://. Empty: the proxy environment variables
    // (http_proxy, https_proxy, all_proxy, no_proxy), read the way curl reads them.
    QString proxy;
    QString userAgent; // empty: defaultUserAgent()
    // Threads that drive the transfers, each with its own event loop; a host always goes to the
    // same one. 0: one per processor, at most kMaxAutoThreads. A change applies once nothing is in
    // flight.
    int threads = 0;
    FetchLimits limits;

    static constexpr int kMaxAutoThreads = 4;
    static QString defaultUserAgent();
    // `threads` as the fetcher uses it.
    int threadCount() const;
};
