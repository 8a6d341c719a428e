#pragma once

#include <QString>
#include <QUrl>

// URLs in the one form by which a crawl tells pages apart, and the links it does not request.
namespace CrawlUrl {

// No fragment, lower-case scheme and host (punycode), no default port, "/" for an empty path, dot
// segments resolved, escapes in upper case and escapes of unreserved characters decoded. Empty for
// anything but an absolute http or https URL.
QString normalise(const QUrl& url);
QString normalise(const QString& url);

// Whether the path names a file that is no page: images, media, fonts, archives, office documents,
// PDF, executables and disk images.
bool isBinaryLink(const QUrl& url);

} // namespace CrawlUrl
