#include "scriptsandbox.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr std::array<QLatin1StringView, 7> signs { QLatin1StringView("document.write"),
    QLatin1StringView("fromCharCode"), QLatin1StringView("unescape"), QLatin1StringView("decodeURIComponent"),
    QLatin1StringView("atob"), QLatin1StringView("reverse()"), QLatin1StringView("mailto") };

// Installed before the page's scripts. Builtins that do a huge amount of work in one uninterruptible
// step (a 300-million-character padEnd, a fill of a 100-million-element array) refuse sizes no
// address-writing script needs; binary buffers are not there at all. `document` keeps what is
// written in a list of its closure that the page cannot reach; the list is the script's value.
constexpr char prelude[] = R"js(
(function (global, limit) {
    var apply = Reflect.apply;
    var defineProperty = Object.defineProperty;
    var big = 1 << 20;
    function guard(proto, names, size) {
        names.forEach(function (name) {
            var original = proto[name];
            if (typeof original !== 'function')
                return;
            defineProperty(proto, name, { writable: true, configurable: true, value: function () {
                if (size(this, arguments) > big)
                    throw new RangeError('too large');
                return apply(original, this, arguments);
            } });
        });
    }
    function lengthOf(a) { return a == null ? 0 : (a.length >>> 0); }
    guard(Array.prototype, ['fill', 'copyWithin', 'indexOf', 'lastIndexOf', 'includes', 'reverse', 'sort', 'map',
        'forEach', 'filter', 'reduce', 'reduceRight', 'some', 'every', 'find', 'findIndex', 'join', 'splice', 'slice',
        'concat', 'flat', 'flatMap', 'toString', 'toLocaleString'], lengthOf);
    guard(Array, ['from'], function (self, args) { return lengthOf(args[0]); });
    guard(String.prototype, ['repeat'], function (s, args) { return String(s).length * Number(args[0]); });
    guard(String.prototype, ['padStart', 'padEnd'], function (s, args) { return Number(args[0]); });
    ['ArrayBuffer', 'SharedArrayBuffer', 'DataView', 'Atomics', 'Int8Array', 'Uint8Array', 'Uint8ClampedArray',
        'Int16Array', 'Uint16Array', 'Int32Array', 'Uint32Array', 'Float32Array', 'Float64Array'].forEach(
        function (name) { delete global[name]; });

    var captured = [];
    var total = 0;
    function keep(value) {
        var text = String(value);
        total += text.length;
        if (total > limit)
            throw new RangeError('captured too much');
        captured[captured.length] = text;
    }
    function element() {
        var e = { style: {}, childNodes: [], children: [] };
        ['innerHTML', 'outerHTML', 'innerText', 'textContent', 'href', 'src', 'value', 'title'].forEach(function (name) {
            defineProperty(e, name, { get: function () { return ''; }, set: keep });
        });
        e.setAttribute = function (name, value) { keep(value); };
        e.getAttribute = function () { return null; };
        e.appendChild = function (child) { return child; };
        e.insertBefore = function (child) { return child; };
        e.removeChild = function (child) { return child; };
        e.insertAdjacentHTML = function (where, html) { keep(html); };
        e.addEventListener = function () {};
        e.getElementsByTagName = function () { return []; };
        e.querySelector = function () { return element(); };
        e.querySelectorAll = function () { return []; };
        return e;
    }
    var document = element();
    document.write = function () { for (var i = 0; i < arguments.length; ++i) keep(arguments[i]); };
    document.writeln = document.write;
    document.getElementById = function () { return element(); };
    document.getElementsByClassName = function () { return [element()]; };
    document.getElementsByTagName = function () { return [element()]; };
    document.createElement = function () { return element(); };
    document.createTextNode = function (text) { keep(text); return element(); };
    document.body = element();
    document.head = element();
    document.documentElement = element();
    document.location = element();
    global.document = document;
    global.location = document.location;
    // A pure function that pages decode hidden addresses with; no other part of a browser is here.
    global.atob = function (input) {
        var digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
        var s = String(input).replace(/[\t\n\f\r ]/g, '');
        if (s.length % 4 === 0)
            s = s.replace(/==?$/, '');
        if (s.length % 4 === 1 || /[^+\/0-9A-Za-z]/.test(s))
            throw new Error('InvalidCharacterError');
        var out = '', buffer = 0, bits = 0;
        for (var i = 0; i < s.length; ++i) {
            buffer = ((buffer << 6) | digits.indexOf(s.charAt(i))) & 0xffffff;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += String.fromCharCode((buffer >> bits) & 0xff);
            }
        }
        return out;
    };
    global.window = global;
    return captured;
})(this, %1)
)js";

// Kept open and read from its start each time: a confined worker can open nothing once its filter is
// in force.
std::optional<qint64> residentBytes()
{
#ifdef __linux__
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return std::nullopt;
    char text[128];
    const ssize_t n = ::pread(statm, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    text[n] = 0;
    // The fields are the size of the whole program, then its resident part, in pages.
    const char* p = std::strchr(text, ' ');
    if (!p)
        return std::nullopt;
    char* end = nullptr;
    const long long resident = std::strtoll(p + 1, &end, 10);
    if (end == p + 1)
        return std::nullopt;
    return qint64(resident) * 4096;
#else
    return std::nullopt;
#endif
}

std::atomic<ScriptSandbox::Runner*> runner { nullptr };

// Interrupts the engine when the budget is spent or the process has grown by more than the cap.
// It polls from its own thread: the engine's thread is busy running the scripts.
class Watchdog {
public:
    Watchdog(QJSEngine& engine, const ScriptSandbox::Limits& limits)
        : m_engine(engine)
        , m_limits(limits)
        , m_thread([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool fired() const
    {
        const std::lock_guard lock(m_lock);
        return m_fired;
    }

private:
    void watch()
    {
        const std::optional<qint64> base = residentBytes();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.budgetMs);
        std::unique_lock lock(m_lock);
        while (!m_done) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || overMemory(base)) {
                m_fired = true;
                m_engine.setInterrupted(true);
                return;
            }
            m_wake.wait_for(
                lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(2)));
        }
    }
    bool overMemory(const std::optional<qint64>& base) const
    {
        if (!base)
            return false;
        const std::optional<qint64> now = residentBytes();
        return now && *now - *base > m_limits.memoryBytes;
    }

    QJSEngine& m_engine;
    ScriptSandbox::Limits m_limits;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Whether "script" in any letter case stands at `at`.
bool isScriptName(QByteArrayView bytes, qsizetype at)
{
    static constexpr char name[] = "script";
    if (bytes.size() - at < 6)
        return false;
    for (qsizetype k = 0; k < 6; ++k) {
        if ((bytes[at + k] | 0x20) != name[k])
            return false;
    }
    return true;
}

// The "</" of the end tag of the script element whose content starts at `from`; -1 when it has none.
qsizetype scriptEnd(QByteArrayView bytes, qsizetype from)
{
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    for (qsizetype at = from; at < n;) {
        const void* lt = std::memchr(data + at, '<', size_t(n - at));
        if (!lt)
            return -1;
        const qsizetype k = static_cast<const char*>(lt) - data;
        if (k + 1 < n && data[k + 1] == '/' && isScriptName(bytes, k + 2))
            return k;
        at = k + 1;
    }
    return -1;
}

// Whether a sign stands in the bytes of a script. Every page is asked this as it arrives, on the
// thread that fetches, so the signs are looked for by skipping along (Boyer-Moore-Horspool), not
// byte by byte.
bool holdsSign(QByteArrayView script)
{
    using Searcher = std::boyer_moore_horspool_searcher<const char*>;
    static const std::vector<Searcher> searchers = [] {
        std::vector<Searcher> out;
        for (const QLatin1StringView sign : signs)
            out.emplace_back(sign.data(), sign.data() + sign.size());
        return out;
    }();
    const char* first = script.data();
    const char* last = first + script.size();
    return std::any_of(searchers.begin(), searchers.end(),
        [&](const Searcher& searcher) { return std::search(first, last, searcher) != last; });
}

bool holdsSign(QStringView script)
{
    for (const QLatin1StringView sign : signs) {
        if (script.contains(sign))
            return true;
    }
    return false;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The value of attribute `name` in the tag text `tag` ("<script type=…"), nullopt when absent.
std::optional<QString> attributeIn(QStringView tag, QLatin1StringView name)
{
    qsizetype i = tag.indexOf(u' ');
    while (i >= 0 && i < tag.size()) {
        while (i < tag.size() && (isSpace(tag[i].unicode()) || tag[i] == u'/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < tag.size() && !isSpace(tag[i].unicode()) && tag[i] != u'=' && tag[i] != u'>' && tag[i] != u'/')
            ++i;
        const QStringView attr = tag.sliced(nameStart, i - nameStart);
        while (i < tag.size() && isSpace(tag[i].unicode()))
            ++i;
        QString value;
        if (i < tag.size() && tag[i] == u'=') {
            ++i;
            while (i < tag.size() && isSpace(tag[i].unicode()))
                ++i;
            if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
                const QChar quote = tag[i];
                const qsizetype close = tag.indexOf(quote, i + 1);
                const qsizetype end = close < 0 ? tag.size() : close;
                value = tag.sliced(i + 1, end - i - 1).toString();
                i = end + 1;
            } else {
                const qsizetype start = i;
                while (i < tag.size() && !isSpace(tag[i].unicode()) && tag[i] != u'>')
                    ++i;
                value = tag.sliced(start, i - start).toString();
            }
        }
        if (attr.isEmpty())
            break;
        if (attr.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

bool isJavaScriptType(const std::optional<QString>& type)
{
    if (!type)
        return true;
    const QString t = type->trimmed().toLower();
    return t.isEmpty() || t == u"text/javascript" || t == u"application/javascript" || t == u"module"
        || t == u"text/ecmascript" || t == u"application/x-javascript" || t == u"javascript";
}

} // namespace

namespace ScriptSandbox {

bool mayHaveSigns(QByteArrayView bytes)
{
    // A sign counts only inside a script element; "mailto:" links alone are common.
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype at = 0;
    while (at < n) {
        const void* lt = std::memchr(data + at, '<', size_t(n - at));
        if (!lt)
            return false;
        at = static_cast<const char*>(lt) - data + 1;
        if (!isScriptName(bytes, at))
            continue;
        const qsizetype end = scriptEnd(bytes, at);
        if (holdsSign(bytes.sliced(at, (end < 0 ? n : end) - at)))
            return true;
        if (end < 0)
            return false;
        at = end + 8;
    }
    return false;
}

QList<QStringView> scriptsToRun(QStringView text)
{
    QList<QStringView> scripts;
    bool anySign = false;
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1StringView("<script"), at, Qt::CaseInsensitive)) >= 0) {
        const qsizetype after = at + 7;
        if (after < text.size() && !isSpace(text[after].unicode()) && text[after] != u'>' && text[after] != u'/') {
            at = after;
            continue;
        }
        const qsizetype open = text.indexOf(u'>', after);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1StringView("</script"), open + 1, Qt::CaseInsensitive);
        const qsizetype end = close < 0 ? text.size() : close;
        const QStringView tag = text.sliced(at, open - at);
        if (!attributeIn(tag, QLatin1StringView("src"))
            && isJavaScriptType(attributeIn(tag, QLatin1StringView("type")))) {
            const QStringView script = text.sliced(open + 1, end - open - 1);
            anySign = anySign || holdsSign(script);
            scripts.append(script);
        }
        if (close < 0)
            break;
        at = close + 8;
    }
    if (!anySign)
        scripts.clear();
    return scripts;
}

Result run(const QList<QStringView>& scripts, const Limits& limits)
{
    Result result;
    // QJSEngine aborts the process when made before the application object: a program without one
    // (a tool over the core alone) reads pages without their scripts.
    if (scripts.isEmpty() || !QCoreApplication::instance())
        return result;
    QJSEngine engine;
    const QJSValue captured = engine.evaluate(QString::fromLatin1(prelude).arg(limits.capturedChars));
    if (captured.isError() || !captured.isArray())
        return result;
    {
        const Watchdog watchdog(engine, limits);
        for (const QStringView script : scripts) {
            // Each script is a program of its own, as in a page: an error ends it, not the next one.
            engine.evaluate(script.toString());
            if (watchdog.fired())
                break;
        }
        result.stopped = watchdog.fired();
    }
    engine.setInterrupted(false);
    const int count = captured.property(QStringLiteral("length")).toInt();
    qsizetype total = 0;
    for (int i = 0; i < count && total <= limits.capturedChars; ++i) {
        const QString piece = captured.property(quint32(i)).toString();
        total += piece.size();
        result.captured += piece;
        result.captured += u'\n';
    }
    return result;
}

void setRunner(Runner* r)
{
    runner.store(r);
}

std::optional<Result> runPageScripts(const QList<QStringView>& scripts, const Limits& limits)
{
    if (Runner* const r = runner.load())
        return r->run(scripts, limits);
    return run(scripts, limits);
}

void prepare()
{
    residentBytes();
}

} // namespace ScriptSandbox
