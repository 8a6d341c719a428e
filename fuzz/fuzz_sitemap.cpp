#include "crawl/sitemap.h"
#include "fuzzcheck.h"

#include <QUrl>
#include <zlib.h>

namespace {

QByteArray gzip(const QByteArray& plain)
{
    z_stream z {};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(plain.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

// Input: a sitemap body as served (sometimes gzip-compressed), and the same bytes as a robots.txt.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const SitemapFile file = SitemapFile::parse(input);
    FUZZ_CHECK(file.urls.size() <= SitemapFile::maxUrls);
    FUZZ_CHECK(file.dropped >= 0);
    if (file.kind == SitemapFile::Kind::Invalid) {
        FUZZ_CHECK(file.urls.isEmpty());
        FUZZ_CHECK(!file.error.isEmpty());
    }
    for (const QString& url : file.urls) {
        const QUrl u(url);
        FUZZ_CHECK(u.isValid() && !u.host().isEmpty());
        FUZZ_CHECK(u.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
    }
    // Served compressed, the same file reads the same.
    if (!input.startsWith("\x1f\x8b")) {
        const SitemapFile packed = SitemapFile::parse(gzip(input));
        FUZZ_CHECK(packed.kind == file.kind);
        FUZZ_CHECK(packed.urls == file.urls);
    }
    for (const QString& url : robotsSitemaps(input))
        FUZZ_CHECK(QUrl(url).isValid() && !QUrl(url).host().isEmpty());
    return 0;
}
