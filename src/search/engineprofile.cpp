#include "engineprofile.h"

#include "engineconfig.h"

namespace {

struct FixedPart {
    const char16_t* caption;
    const char16_t* path;
    const char16_t* suffix;
    const char16_t* firstPage;
    const char16_t* lastPage;
    bool usable;
};

const FixedPart fixedParts[EngineConfig::engineCount] = {
    { u"百度", u"/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=", u"&pn=[page]0&ver=0&cl=3&uim=0&usm=0", u"1", u"50", true },
    { u"谷哥", u"/search?q=", u"&hl=zh-CN&newwindow=1&start=[page]0&sa=N", u"1", u"79", false },
    { u"雅虎", u"/s?p=", u"&pid=hp&v=web&b=[page]0", u"1", u"99", false },
    { u"搜狗", u"/web?query=", u"&page=[page]", u"1", u"50", true },
    // Engines without a classic interface: their buttons exist for the current one only.
    { u"360搜索", u"", u"", u"1", u"50", false },
    { u"必应", u"", u"", u"1", u"50", false },
};

} // namespace

EngineProfile EngineProfile::builtIn(int engine, const EngineConfig& config)
{
    const FixedPart& fixed = fixedParts[engine];
    const EngineSettings& settings = config.engine(engine);
    EngineProfile p;
    p.caption = QString::fromUtf16(fixed.caption);
    p.urlPrefix = QStringLiteral("http://") + settings.host + QString::fromUtf16(fixed.path);
    p.urlSuffix = QString::fromUtf16(fixed.suffix);
    p.firstPage = QString::fromUtf16(fixed.firstPage);
    p.lastPage = QString::fromUtf16(fixed.lastPage);
    p.startMarker = settings.startMarker;
    p.endMarker = settings.endMarker;
    p.excludedPrefixes = settings.excluded;
    p.usable = fixed.usable;
    return p;
}
