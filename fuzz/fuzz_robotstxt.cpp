#include "fetch/robotstxt.h"
#include "fuzzcheck.h"

#include <vector>

namespace {

// The plain way to match: dynamic programming over the pattern's pieces and '*'s, one octet at a time.
bool reference(const QByteArray& pattern, const QByteArray& path)
{
    if (pattern.isEmpty())
        return false;
    QByteArray raw = pattern;
    const bool anchored = raw.endsWith('$');
    if (anchored)
        raw.chop(1);
    if (!raw.startsWith('/') && !raw.startsWith('*'))
        raw.prepend('/');
    // Tokens: a literal octet, or -1 for '*'.
    std::vector<int> tokens;
    const QList<QByteArray> pieces = raw.split('*');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            tokens.push_back(-1);
        for (const char c : RobotsTxt::normalise(pieces[i]))
            tokens.push_back(uchar(c));
    }
    const QByteArray p = RobotsTxt::normalise(path);
    const size_t n = size_t(p.size());
    // reach[j]: the tokens so far can match exactly the first j octets of the path.
    std::vector<char> reach(n + 1, 0);
    reach[0] = 1;
    for (const int t : tokens) {
        std::vector<char> next(n + 1, 0);
        for (size_t j = 0; j <= n; ++j) {
            if (t == -1)
                next[j] = reach[j] || (j > 0 && next[j - 1]);
            else
                next[j] = j > 0 && reach[j - 1] && uchar(p[qsizetype(j - 1)]) == t;
        }
        reach.swap(next);
    }
    if (anchored)
        return reach[n];
    for (const char r : reach) {
        if (r)
            return true;
    }
    return false;
}

} // namespace

// Input: a robots.txt, then a zero octet, then a path. The robots.txt's first line doubles as a pattern.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype zero = input.indexOf('\0');
    const QByteArray text = zero < 0 ? input : input.left(zero);
    const QByteArray path = zero < 0 ? QByteArrayLiteral("/") : input.mid(zero + 1);

    const QByteArray normal = RobotsTxt::normalise(path);
    FUZZ_CHECK(RobotsTxt::normalise(normal) == normal);
    for (const char c : normal)
        FUZZ_CHECK(c > 0x20 && c < 0x7F);

    const qsizetype lineEnd = text.indexOf('\n');
    const QByteArray pattern = (lineEnd < 0 ? text : text.left(lineEnd)).left(200);
    const QByteArray shortPath = path.left(400);
    FUZZ_CHECK(RobotsTxt::matches(pattern, shortPath) == reference(pattern, shortPath));

    const RobotsTxt robots = RobotsTxt::parse(text, "Qelvo");
    FUZZ_CHECK(robots.crawlDelayMs() >= 0 && robots.crawlDelayMs() <= RobotsTxt::maxCrawlDelayMs);
    FUZZ_CHECK(robots.allowed("/robots.txt"));
    const bool allowed = robots.allowed(path);
    if (path.contains('%') || text.size() > RobotsTxt::maxBytes / 2)
        return 0;
    // Escaping octets that need no escape names the same path.
    QByteArray escaped;
    for (const char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            escaped += '%' + QByteArray::number(uchar(c), 16);
        else
            escaped += c;
    }
    FUZZ_CHECK(robots.allowed(escaped) == allowed);
    // Nothing is allowed after every group has been told so, with the longest possible rule.
    const RobotsTxt closed = RobotsTxt::parse(text + "\nUser-agent: *\nUser-agent: Qelvo\nDisallow: /\n", "Qelvo");
    if (!closed.allowed(path))
        return 0;
    // Only an allow rule, as specific as the catch-all or more, can have opened the path.
    FUZZ_CHECK(text.toLower().contains("allow") || normal == "/robots.txt" || normal == "robots.txt");
    return 0;
}
