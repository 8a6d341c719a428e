#include "fuzzcheck.h"
#include "page/htmldocument.h"
#include "search/currentprofile.h"
#include "search/resultparser.h"

#include <QSet>

// Whatever a result page holds, the parser answers with a verdict and well-formed links: sites that a
// search keeps, redirect links on the engine's own search host, each once, a reason for every failure.
// The first byte picks the engine (Baidu's JSON form, or the HTML of Sogou, 360 or Bing) and whether
// the page is also read as the answer to a redirect link.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const EngineConfig config;
    static const int engines[] = { EngineConfig::baidu, EngineConfig::sogou, EngineConfig::so360, EngineConfig::bing };
    const CurrentProfile profile = CurrentProfile::builtIn(engines[data[0] % 4], config);
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QUrl pageUrl(profile.searchUrl(QStringLiteral("k")).replace(QLatin1String("[page]"), QLatin1String("1")));

    const ResultPage page = ResultParser::parse(profile, { pageUrl, 200, {}, body });
    FUZZ_CHECK((page.verdict == ResultPage::Verdict::Ok) == page.reason.isEmpty());
    FUZZ_CHECK(page.verdict == ResultPage::Verdict::Ok || page.links.isEmpty());
    QSet<QString> seen;
    for (const ResultLink& link : page.links) {
        FUZZ_CHECK(!seen.contains(link.url));
        seen.insert(link.url);
        const QUrl url(link.url);
        if (link.redirect) {
            // Only a declared redirect form is asked, on the engine's own host or, for Bing's a1
            // links, on any Bing host.
            FUZZ_CHECK(ResultParser::isRedirectLink(profile, url));
            FUZZ_CHECK(profile.isSearchHost(url) || url.path() == QLatin1String("/ck/a"));
        } else {
            FUZZ_CHECK(ResultParser::acceptsSite(profile, url));
        }
    }

    if (data[0] & 4) {
        const QString site = ResultParser::resolvedSite(profile, pageUrl, 200, {}, body);
        FUZZ_CHECK(site.isEmpty() || ResultParser::acceptsSite(profile, QUrl(site)));
        // Every link of a page resolves against an absolute page URL to an absolute URL.
        for (const HtmlLink& link : HtmlDocument(body).links(pageUrl))
            FUZZ_CHECK(!link.url.isValid() || !link.url.isRelative());
    }
    return 0;
}
