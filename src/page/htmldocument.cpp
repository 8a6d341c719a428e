#include "htmldocument.h"

#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <memory>
#include <utility>

namespace {

void initLibxml()
{
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    Q_UNUSED(done);
}

QString fromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

QString takeXml(xmlChar* text)
{
    const QString out = fromXml(text);
    xmlFree(text);
    return out;
}

QByteArray toXmlName(const QString& name)
{
    return name.toUtf8();
}

const xmlChar* xmlText(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

// Swallows XPath errors, which libxml2 would otherwise print on stderr.
void ignoreError(void*, xmlErrorPtr) { }
void ignoreGenericError(void*, const char*, ...) { }

// Some evaluation errors (an unknown function) bypass the context's handler and go to the generic
// one, which is per thread; it is silenced for the duration of one evaluation.
class QuietGenericErrors {
public:
    QuietGenericErrors()
        : m_handler(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void* m_context;
};

struct ContextDeleter {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct CompExprDeleter {
    void operator()(xmlXPathCompExpr* e) const { xmlXPathFreeCompExpr(e); }
};
using ContextPtr = std::unique_ptr<xmlXPathContext, ContextDeleter>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectDeleter>;
using CompExprPtr = std::unique_ptr<xmlXPathCompExpr, CompExprDeleter>;

ObjectPtr evaluate(xmlDoc* doc, const QString& xpath, HtmlNode context)
{
    initLibxml();
    const QuietGenericErrors quiet;
    ContextPtr ctxt(xmlXPathNewContext(doc));
    if (!ctxt)
        return {};
    ctxt->error = ignoreError;
    ctxt->node = context.isNull() ? reinterpret_cast<xmlNode*>(doc) : context.raw();
    const QByteArray expr = xpath.toUtf8();
    CompExprPtr compiled(xmlXPathCtxtCompile(ctxt.get(), xmlText(expr)));
    if (!compiled)
        return {};
    return ObjectPtr(xmlXPathCompiledEval(compiled.get(), ctxt.get()));
}

QString numberText(double value)
{
    if (value != value)
        return QStringLiteral("NaN");
    return QString::number(value, 'g', 17);
}

QString simplified(const QString& text)
{
    return text.simplified();
}

} // namespace

QString HtmlNode::name() const
{
    if (!m_node || (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE))
        return {};
    return fromXml(m_node->name).toLower();
}

bool HtmlNode::hasAttribute(const QString& name) const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return false;
    return xmlHasProp(m_node, xmlText(toXmlName(name))) != nullptr;
}

QString HtmlNode::attribute(const QString& name) const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return {};
    return takeXml(xmlGetProp(m_node, xmlText(toXmlName(name))));
}

QString HtmlNode::text() const
{
    if (!m_node)
        return {};
    return takeXml(xmlNodeGetContent(m_node));
}

bool HtmlNode::isAttribute() const
{
    return m_node && m_node->type == XML_ATTRIBUTE_NODE;
}

HtmlNode HtmlNode::parent() const
{
    if (!m_node || !m_node->parent || m_node->parent->type != XML_ELEMENT_NODE)
        return {};
    return HtmlNode(m_node->parent);
}

HtmlDocument::HtmlDocument(const QByteArray& utf8)
    : HtmlDocument(QString::fromUtf8(utf8))
{
}

HtmlDocument::HtmlDocument(const QString& text)
{
    initLibxml();
    // A NUL would end the parser's view of the input; invalid UTF-8 is already U+FFFD here.
    QString clean = text;
    clean.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    const QByteArray bytes = clean.toUtf8();
    // The encoding is given so that a page's own <meta charset> cannot reinterpret the bytes.
    m_doc = htmlReadMemory(bytes.constData(), int(qMin<qsizetype>(bytes.size(), INT_MAX)), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
}

HtmlDocument::~HtmlDocument()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
}

HtmlDocument::HtmlDocument(HtmlDocument&& other) noexcept
    : m_doc(std::exchange(other.m_doc, nullptr))
{
}

HtmlDocument& HtmlDocument::operator=(HtmlDocument&& other) noexcept
{
    if (this != &other) {
        if (m_doc)
            xmlFreeDoc(m_doc);
        m_doc = std::exchange(other.m_doc, nullptr);
    }
    return *this;
}

bool HtmlDocument::hasRoot() const
{
    return m_doc && xmlDocGetRootElement(m_doc);
}

HtmlNode HtmlDocument::root() const
{
    return HtmlNode(m_doc ? xmlDocGetRootElement(m_doc) : nullptr);
}

QList<HtmlNode> HtmlDocument::select(const QString& xpath, HtmlNode context, bool* ok) const
{
    if (ok)
        *ok = false;
    QList<HtmlNode> nodes;
    if (!m_doc)
        return nodes;
    const ObjectPtr result = evaluate(m_doc, xpath, context);
    if (!result || result->type != XPATH_NODESET)
        return nodes;
    if (ok)
        *ok = true;
    if (const xmlNodeSet* set = result->nodesetval) {
        nodes.reserve(set->nodeNr);
        for (int i = 0; i < set->nodeNr; ++i) {
            // Namespace nodes are copies that die with the result; HTML has none worth returning.
            if (set->nodeTab[i] && set->nodeTab[i]->type != XML_NAMESPACE_DECL)
                nodes.append(HtmlNode(set->nodeTab[i]));
        }
    }
    return nodes;
}

HtmlNode HtmlDocument::first(const QString& xpath, HtmlNode context, bool* ok) const
{
    const QList<HtmlNode> nodes = select(xpath, context, ok);
    return nodes.isEmpty() ? HtmlNode() : nodes.first();
}

QStringList HtmlDocument::strings(const QString& xpath, HtmlNode context, bool* ok) const
{
    if (ok)
        *ok = false;
    QStringList values;
    if (!m_doc)
        return values;
    const ObjectPtr result = evaluate(m_doc, xpath, context);
    if (!result)
        return values;
    switch (result->type) {
    case XPATH_NODESET:
        if (const xmlNodeSet* set = result->nodesetval) {
            for (int i = 0; i < set->nodeNr; ++i) {
                if (set->nodeTab[i])
                    values.append(takeXml(xmlNodeGetContent(set->nodeTab[i])));
            }
        }
        break;
    case XPATH_STRING:
        values.append(fromXml(result->stringval));
        break;
    case XPATH_NUMBER:
        values.append(numberText(result->floatval));
        break;
    case XPATH_BOOLEAN:
        values.append(result->boolval ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    default:
        return values;
    }
    if (ok)
        *ok = true;
    return values;
}

QList<HtmlLink> HtmlDocument::links(const QUrl& base) const
{
    QList<HtmlLink> out;
    if (!hasRoot())
        return out;
    QUrl resolveBase = base;
    const HtmlNode baseElement = first(QStringLiteral("//base[@href]"));
    if (!baseElement.isNull()) {
        const QUrl declared(baseElement.attribute(QStringLiteral("href")).trimmed());
        if (declared.isValid())
            resolveBase = base.resolved(declared);
    }
    const QList<HtmlNode> anchors = select(QStringLiteral("//a[@href]"));
    out.reserve(anchors.size());
    for (const HtmlNode& a : anchors) {
        HtmlLink link;
        link.href = a.attribute(QStringLiteral("href"));
        const QUrl relative(link.href.trimmed());
        if (relative.isValid())
            link.url = resolveBase.resolved(relative);
        link.text = simplified(a.text());
        link.title = a.attribute(QStringLiteral("title"));
        out.append(link);
    }
    return out;
}

bool HtmlDocument::isValidXPath(const QString& xpath)
{
    initLibxml();
    const QuietGenericErrors quiet;
    ContextPtr ctxt(xmlXPathNewContext(nullptr));
    if (!ctxt)
        return false;
    ctxt->error = ignoreError;
    const QByteArray expr = xpath.toUtf8();
    return CompExprPtr(xmlXPathCtxtCompile(ctxt.get(), xmlText(expr))) != nullptr;
}
