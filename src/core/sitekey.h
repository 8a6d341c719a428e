#pragma once

#include <QString>

class QUrl;

// A site's identity, for everything that tells sites apart: robots.txt, a batch's site list, the
// pace of contact pages, a crawl. The scheme in lower case, the host in its ASCII form (an
// internationalised name in punycode, as QUrl::toAce writes it) and the port, the scheme's default
// when none is written: "http://xn--fsqu00a.xn--fiqs8s:80". So a name written in Chinese and the same
// name written in punycode are one site.
QString siteKey(const QUrl& url);
