#pragma once

#include <QString>
#include <QStringView>

// Cloudflare's e-mail protection writes an address as hex bytes (data-cfemail="…" or
// /cdn-cgi/l/email-protection#…): the first byte is a key and every following byte is a UTF-8 byte
// of the address XORed with it. Returns the decoded text; empty when `hex` is not an even number
// (at least four) of hex digits or the bytes are not UTF-8.
QString decodeCloudflareEmail(QStringView hex);

// The length of the run of hex digits at the start of `text`.
qsizetype hexRunLength(QStringView text);
