#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

struct _xmlDoc;
struct _xmlNode;

// One link of a page: an `a` element with an `href`.
struct HtmlLink {
    QString href; // the attribute as written, entities decoded
    QUrl url; // `href` resolved against the page's base; invalid when `href` is no URL
    QString text; // the link's text, whitespace runs collapsed
    QString title; // its `title` attribute

    bool operator==(const HtmlLink&) const = default;
};

// A node of an HtmlDocument: an element, an attribute or a text node. Valid while its document lives.
class HtmlNode {
public:
    HtmlNode() = default;
    explicit HtmlNode(_xmlNode* node)
        : m_node(node)
    {
    }

    bool isNull() const { return m_node == nullptr; }
    QString name() const; // lower-case element or attribute name; empty for text
    bool hasAttribute(const QString& name) const;
    QString attribute(const QString& name) const; // empty when absent
    QString text() const; // the text content: an element's text, an attribute's value
    bool isAttribute() const;
    HtmlNode parent() const; // an attribute's element, an element's parent; null at the top
    _xmlNode* raw() const { return m_node; }

    bool operator==(const HtmlNode&) const = default;

private:
    _xmlNode* m_node = nullptr;
};

// A page parsed by libxml2's HTML parser, which is made for real-world markup: it recovers from
// anything, never touches the network and prints nothing. Input is UTF-8; invalid sequences become
// U+FFFD first so that the parser never gives up on the encoding halfway through a page.
class HtmlDocument {
public:
    HtmlDocument() = default; // an empty document: no root, every query finds nothing
    explicit HtmlDocument(const QByteArray& utf8);
    explicit HtmlDocument(const QString& text);
    ~HtmlDocument();
    HtmlDocument(HtmlDocument&& other) noexcept;
    HtmlDocument& operator=(HtmlDocument&& other) noexcept;
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    bool hasRoot() const;
    HtmlNode root() const;

    // The nodes that `xpath` selects, in document order, relative to `context` (the document when null).
    // An XPath that does not compile, or that gives no node set, sets `*ok` to false and finds nothing.
    QList<HtmlNode> select(const QString& xpath, HtmlNode context = {}, bool* ok = nullptr) const;
    HtmlNode first(const QString& xpath, HtmlNode context = {}, bool* ok = nullptr) const;

    // The values of `xpath`: the text of each selected node, or the one string, number or boolean
    // that the expression evaluates to.
    QStringList strings(const QString& xpath, HtmlNode context = {}, bool* ok = nullptr) const;

    // Every `a[@href]` in document order. Relative links resolve against the page's `<base href>`
    // when it has one (itself resolved against `base`), else against `base`.
    QList<HtmlLink> links(const QUrl& base) const;

    // Whether `xpath` is a well-formed XPath expression (for checking configured ones early).
    static bool isValidXPath(const QString& xpath);

private:
    _xmlDoc* m_doc = nullptr;
};
