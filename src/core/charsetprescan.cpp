#include "charsetprescan.h"

#include "charsetlabel.h"

#include <QList>
#include <optional>

namespace {

constexpr qsizetype prescanBytes = 1024;

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowered(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool startsCaseless(QByteArrayView bytes, qsizetype at, QByteArrayView lowerNeedle)
{
    if (at + lowerNeedle.size() > bytes.size())
        return false;
    for (qsizetype k = 0; k < lowerNeedle.size(); ++k) {
        if (lowered(bytes[at + k]) != lowerNeedle[k])
            return false;
    }
    return true;
}

struct Attribute {
    QByteArray name;
    QByteArray value;
};

// The tokenizer's "get an attribute" over the bytes; `pos` is left after what was read. nullopt
// when the tag ends (">") or the bytes run out before an attribute is complete; `ranOut` tells
// the two apart.
class Scanner {
public:
    explicit Scanner(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    bool atEnd() const { return m_pos >= m_bytes.size(); }
    qsizetype pos() const { return m_pos; }
    void setPos(qsizetype pos) { m_pos = pos; }

    std::optional<Attribute> attribute(bool* ranOut)
    {
        *ranOut = false;
        while (!atEnd() && (isSpace(cur()) || cur() == '/'))
            ++m_pos;
        if (atEnd())
            return fail(ranOut);
        if (cur() == '>')
            return std::nullopt;
        Attribute a;
        for (;;) {
            if (atEnd())
                return fail(ranOut);
            const char c = cur();
            if (c == '=' && !a.name.isEmpty()) {
                ++m_pos;
                return value(std::move(a), ranOut);
            }
            if (isSpace(c))
                break;
            if (c == '/' || c == '>')
                return a;
            a.name.append(lowered(c));
            ++m_pos;
        }
        while (!atEnd() && isSpace(cur()))
            ++m_pos;
        if (atEnd())
            return fail(ranOut);
        if (cur() != '=')
            return a;
        ++m_pos;
        return value(std::move(a), ranOut);
    }

private:
    char cur() const { return m_bytes[m_pos]; }
    std::optional<Attribute> fail(bool* ranOut)
    {
        *ranOut = true;
        return std::nullopt;
    }

    std::optional<Attribute> value(Attribute a, bool* ranOut)
    {
        while (!atEnd() && isSpace(cur()))
            ++m_pos;
        if (atEnd())
            return fail(ranOut);
        const char first = cur();
        if (first == '"' || first == '\'') {
            for (++m_pos;; ++m_pos) {
                if (atEnd())
                    return fail(ranOut);
                if (cur() == first) {
                    ++m_pos;
                    return a;
                }
                a.value.append(lowered(cur()));
            }
        }
        if (first == '>')
            return a;
        for (;;) {
            if (atEnd())
                return fail(ranOut);
            const char c = cur();
            if (isSpace(c) || c == '>')
                return a;
            a.value.append(lowered(c));
            ++m_pos;
        }
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

enum class Pragma { Unset, No, Yes };

// One `<meta>` whose attributes start at the scanner's position: the encoding it declares, empty
// when none; `ranOut` when the bytes ended inside it.
QByteArray metaEncoding(Scanner& scanner, bool* ranOut)
{
    QList<QByteArray> seen;
    bool gotPragma = false;
    Pragma needPragma = Pragma::Unset;
    QByteArray charset;
    bool charsetFailed = false;
    for (;;) {
        const std::optional<Attribute> a = scanner.attribute(ranOut);
        if (*ranOut)
            return {};
        if (!a)
            break;
        if (seen.contains(a->name))
            continue;
        seen.append(a->name);
        if (a->name == "http-equiv") {
            if (a->value == "content-type")
                gotPragma = true;
        } else if (a->name == "content") {
            const QByteArray label = charsetInContent(a->value);
            const QByteArray encoding = CharsetLabel::encodingFor(label);
            if (!label.isEmpty() && !encoding.isEmpty() && charset.isEmpty() && !charsetFailed) {
                charset = encoding;
                needPragma = Pragma::Yes;
            }
        } else if (a->name == "charset") {
            charset = CharsetLabel::encodingFor(a->value);
            charsetFailed = charset.isEmpty();
            needPragma = Pragma::No;
        }
    }
    if (needPragma == Pragma::Unset || (needPragma == Pragma::Yes && !gotPragma) || charset.isEmpty())
        return {};
    if (charset == "UTF-16LE" || charset == "UTF-16BE")
        return QByteArrayLiteral("UTF-8");
    if (charset == "x-user-defined")
        return QByteArrayLiteral("windows-1252");
    return charset;
}

} // namespace

QByteArray charsetInContent(QByteArrayView content)
{
    qsizetype pos = 0;
    for (;;) {
        qsizetype at = -1;
        for (qsizetype i = pos; i + 7 <= content.size(); ++i) {
            if (startsCaseless(content, i, "charset")) {
                at = i;
                break;
            }
        }
        if (at < 0)
            return {};
        qsizetype i = at + 7;
        while (i < content.size() && isSpace(content[i]))
            ++i;
        if (i >= content.size() || content[i] != '=') {
            pos = i;
            continue;
        }
        ++i;
        while (i < content.size() && isSpace(content[i]))
            ++i;
        if (i >= content.size())
            return {};
        const char c = content[i];
        if (c == '"' || c == '\'') {
            const qsizetype close = content.indexOf(c, i + 1);
            if (close < 0)
                return {};
            return content.sliced(i + 1, close - i - 1).toByteArray();
        }
        qsizetype end = i;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';')
            ++end;
        return content.sliced(i, end - i).toByteArray();
    }
}

QByteArray prescanCharset(QByteArrayView input)
{
    const QByteArrayView bytes = input.first(std::min(input.size(), prescanBytes));
    Scanner scanner(bytes);
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        if (bytes[pos] != '<') {
            ++pos;
            continue;
        }
        if (bytes.sliced(pos).startsWith("<!--")) {
            // The "-->" may share its dashes with the "<!--": "<!-->" ends the comment.
            const qsizetype end = bytes.indexOf("-->", pos + 2);
            if (end < 0)
                return {};
            pos = end + 3;
            continue;
        }
        if (startsCaseless(bytes, pos, "<meta") && pos + 5 < bytes.size()
            && (isSpace(bytes[pos + 5]) || bytes[pos + 5] == '/')) {
            scanner.setPos(pos + 6);
            bool ranOut = false;
            const QByteArray encoding = metaEncoding(scanner, &ranOut);
            if (ranOut)
                return {};
            if (!encoding.isEmpty())
                return encoding;
            pos = scanner.pos() + 1;
            continue;
        }
        const bool endTag = pos + 1 < bytes.size() && bytes[pos + 1] == '/';
        const qsizetype letterAt = pos + (endTag ? 2 : 1);
        if (letterAt < bytes.size() && isAsciiLetter(bytes[letterAt])) {
            qsizetype i = letterAt;
            while (i < bytes.size() && !isSpace(bytes[i]) && bytes[i] != '>')
                ++i;
            scanner.setPos(i);
            bool ranOut = false;
            while (scanner.attribute(&ranOut)) { }
            if (ranOut)
                return {};
            pos = scanner.pos() + 1;
            continue;
        }
        if (pos + 1 < bytes.size() && (bytes[pos + 1] == '!' || bytes[pos + 1] == '/' || bytes[pos + 1] == '?')) {
            const qsizetype end = bytes.indexOf('>', pos + 2);
            if (end < 0)
                return {};
            pos = end + 1;
            continue;
        }
        ++pos;
    }
    return {};
}

namespace {

// The elements that may stand in a head; any other tag, or text, starts the body.
bool isHeadElement(QByteArrayView name)
{
    for (const char* allowed :
        { "html", "head", "meta", "title", "script", "style", "link", "base", "noscript", "object", "template" }) {
        if (name == QByteArrayView(allowed))
            return true;
    }
    return false;
}

// Elements whose content is text up to their end tag, markup and all.
bool hasRawText(QByteArrayView name)
{
    return name == "title" || name == "script" || name == "style" || name == "noscript";
}

} // namespace

QByteArray headMetaCharset(QByteArrayView input)
{
    // A head longer than this is not searched further: the cost of a page stays a function of its head.
    constexpr qsizetype headCap = 256 * 1024;
    const QByteArrayView bytes = input.first(std::min(input.size(), headCap));
    Scanner scanner(bytes);
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        if (bytes[pos] != '<') {
            if (!isSpace(bytes[pos]))
                return {};
            ++pos;
            continue;
        }
        if (bytes.sliced(pos).startsWith("<!--")) {
            const qsizetype end = bytes.indexOf("-->", pos + 2);
            if (end < 0)
                return {};
            pos = end + 3;
            continue;
        }
        if (pos + 1 < bytes.size() && (bytes[pos + 1] == '!' || bytes[pos + 1] == '?')) {
            const qsizetype end = bytes.indexOf('>', pos + 2);
            if (end < 0)
                return {};
            pos = end + 1;
            continue;
        }
        const bool endTag = pos + 1 < bytes.size() && bytes[pos + 1] == '/';
        const qsizetype letterAt = pos + (endTag ? 2 : 1);
        if (letterAt >= bytes.size() || !isAsciiLetter(bytes[letterAt]))
            return {}; // a '<' that opens no tag is text
        qsizetype i = letterAt;
        QByteArray name;
        while (i < bytes.size() && !isSpace(bytes[i]) && bytes[i] != '>' && bytes[i] != '/')
            name.append(lowered(bytes[i++]));
        if (!isHeadElement(name) || (endTag && name == "head"))
            return {};
        scanner.setPos(i);
        bool ranOut = false;
        if (!endTag && name == "meta") {
            const QByteArray encoding = metaEncoding(scanner, &ranOut);
            if (ranOut)
                return {};
            if (!encoding.isEmpty())
                return encoding;
            pos = scanner.pos() + 1;
            continue;
        }
        while (scanner.attribute(&ranOut)) { }
        if (ranOut)
            return {};
        pos = scanner.pos() + 1;
        if (!endTag && hasRawText(name)) {
            // "</title" and the like end the text, in any letter case.
            const QByteArray close = "</" + name;
            qsizetype end = pos;
            while (end < bytes.size() && !startsCaseless(bytes, end, close))
                ++end;
            if (end >= bytes.size())
                return {};
            pos = end;
        }
    }
    return {};
}
