#include "documentreading.h"
#include "sourcereader.h"

#include <QFileInfo>
#include <QSet>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace {

// The text of an office XML part: markup removed, entities undone, a space where a paragraph, cell or
// break ends (so that two cells never run into one address) and nothing between the runs of one paragraph.
QString xmlText(QByteArrayView xml)
{
    static const QSet<QByteArray> breaks { "p", "br", "tab", "tc", "cr", "h", "line-break", "table-cell", "si", "c",
        "row", "v", "s", "title", "creator", "description", "subject", "keywords", "list-item", "table-row", "txbody",
        "sp", "f", "is", "comment", "note" };
    QByteArray text;
    text.reserve(xml.size() / 2);
    qsizetype pos = 0;
    while (pos < xml.size()) {
        const qsizetype lt = xml.indexOf('<', pos);
        const qsizetype end = lt < 0 ? xml.size() : lt;
        text += xml.sliced(pos, end - pos);
        if (lt < 0)
            break;
        const qsizetype gt = xml.indexOf('>', lt);
        if (gt < 0)
            break;
        QByteArrayView tag = xml.sliced(lt + 1, gt - lt - 1);
        if (tag.startsWith('/'))
            tag = tag.sliced(1);
        qsizetype nameEnd = 0;
        while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' && tag[nameEnd] != '\t'
            && tag[nameEnd] != '\n' && tag[nameEnd] != '\r')
            ++nameEnd;
        QByteArrayView name = tag.first(nameEnd);
        const qsizetype colon = name.lastIndexOf(':');
        if (colon >= 0)
            name = name.sliced(colon + 1);
        if (breaks.contains(name.toByteArray().toLower()))
            text += ' ';
        pos = gt + 1;
    }
    QString out = QString::fromUtf8(text);
    // The five XML entities and numeric references; the text holds no others.
    if (out.contains(u'&')) {
        QString decoded;
        decoded.reserve(out.size());
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i] != u'&') {
                decoded += out[i];
                continue;
            }
            const qsizetype semi = out.indexOf(u';', i);
            const QStringView entity
                = semi < 0 || semi - i > 12 ? QStringView() : QStringView(out).sliced(i + 1, semi - i - 1);
            char32_t code = 0;
            if (entity == u"amp")
                code = u'&';
            else if (entity == u"lt")
                code = u'<';
            else if (entity == u"gt")
                code = u'>';
            else if (entity == u"quot")
                code = u'"';
            else if (entity == u"apos")
                code = u'\'';
            else if (entity.startsWith(u"#x") || entity.startsWith(u"#X"))
                code = entity.sliced(2).toUInt(nullptr, 16);
            else if (entity.startsWith(u'#'))
                code = entity.sliced(1).toUInt();
            if (code == 0 || code > 0x10FFFF) {
                decoded += out[i];
                continue;
            }
            decoded += QString::fromUcs4(&code, 1);
            i = semi;
        }
        out = decoded;
    }
    return out;
}

// The XML parts of an office file that hold no text a person wrote.
bool isOfficeMachinery(const QString& name)
{
    const QString base = QFileInfo(name).fileName().toLower();
    static const QSet<QString> names { QStringLiteral("[content_types].xml"), QStringLiteral("styles.xml"),
        QStringLiteral("settings.xml"), QStringLiteral("fonttable.xml"), QStringLiteral("websettings.xml"),
        QStringLiteral("numbering.xml"), QStringLiteral("manifest.xml"), QStringLiteral("app.xml"),
        QStringLiteral("styleswitheffects.xml"), QStringLiteral("manifest.rdf") };
    return names.contains(base) || base.endsWith(u".rels") || name.contains(u"theme/") || name.startsWith(u"_rels/");
}

bool isXmlName(const QString& name)
{
    return name.endsWith(u".xml", Qt::CaseInsensitive);
}

// The <dc:title> of a docProps/core.xml or an ODF meta.xml.
QString metadataTitle(QByteArrayView xml)
{
    const qsizetype open = xml.indexOf("<dc:title");
    if (open < 0)
        return QString();
    const qsizetype start = xml.indexOf('>', open);
    const qsizetype end = xml.indexOf("</dc:title>", open);
    if (start < 0 || end < start)
        return QString();
    return xmlText(xml.sliced(start + 1, end - start - 1)).trimmed();
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

QString errorOf(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

struct Member {
    QString name;
    QByteArray bytes;
};

// The pages of an office file's parts and the other members to be read as their content asks.
void deliver(const QList<Member>& members, bool office, DocumentReading::Parts& out)
{
    using DocumentReading::Part;
    QString title;
    if (office) {
        for (const Member& member : members) {
            if (member.name == u"docProps/core.xml" || member.name == u"meta.xml")
                title = metadataTitle(member.bytes);
        }
    }
    for (const Member& member : members) {
        const QString locator = memberLocator(QString(), member.name);
        if (office && member.name == u"mimetype")
            continue;
        if (office && isXmlName(member.name)) {
            if (isOfficeMachinery(member.name))
                continue;
            const QString text = xmlText(member.bytes);
            if (!text.trimmed().isEmpty())
                out.append(Part { Part::Type::Page, locator, text.toUtf8(), title });
            continue;
        }
        out.append(Part { Part::Type::Member, locator, member.bytes, member.name });
    }
}

class ZipReader final : public SourceReader {
public:
    const char* kind() const override { return "zip"; }
    bool recognises(QByteArrayView head, QStringView) const override
    {
        // A zip (office files are zips), or a tar, whose header holds "ustar" at byte 257.
        return head.startsWith("PK\x03\x04") || (head.size() >= 262 && head.sliced(257, 5) == "ustar");
    }

    void read(const SourceInput& input, SourceContext& context) const override
    {
        SourceReaders::readDocument(DocumentReading::Kind::Archive, input, context);
    }
};

} // namespace

DocumentReading::Parts DocumentReading::readArchive(QByteArrayView bytes, const Limits& limits)
{
    Parts out;
    const auto problem = [&](const QString& locator, const QString& reason) {
        out.append(Part { Part::Type::Problem, locator, {}, reason });
    };
    std::unique_ptr<archive, ArchiveFree> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    archive_read_support_format_tar(zip.get());
    if (archive_read_open_memory(zip.get(), bytes.data(), static_cast<size_t>(bytes.size())) != ARCHIVE_OK) {
        problem(QString(), QStringLiteral("a damaged archive: %1").arg(errorOf(zip.get())));
        return out;
    }
    QList<Member> members;
    bool office = false;
    qint64 inflated = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(zip.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc < ARCHIVE_WARN) {
            problem(QString(), QStringLiteral("a damaged archive: %1").arg(errorOf(zip.get())));
            break;
        }
        const QString name = QString::fromUtf8(
            archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry) : archive_entry_pathname(entry));
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const QString locator = memberLocator(QString(), name);
        if (name == u"[Content_Types].xml" || name == u"mimetype")
            office = true;
        QByteArray member;
        char buffer[64 * 1024];
        bool over = false;
        for (;;) {
            const la_ssize_t n = archive_read_data(zip.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                problem(locator, QStringLiteral("a damaged zip member: %1").arg(errorOf(zip.get())));
                member.clear();
                over = true;
                break;
            }
            inflated += n;
            if (member.size() + n > limits.memberBytes) {
                problem(
                    locator, QStringLiteral("a zip member inflates past %1 bytes, not read").arg(limits.memberBytes));
                over = true;
                break;
            }
            if (inflated > (1 << 20) && inflated / std::max<qint64>(1, bytes.size()) > limits.inflationRatio) {
                problem(locator, QStringLiteral("the zip file inflates past the ratio cap: the rest is not read"));
                deliver(members, office, out);
                return out;
            }
            member.append(buffer, static_cast<qsizetype>(n));
        }
        if (!over)
            members.append(Member { name, std::move(member) });
    }
    deliver(members, office, out);
    return out;
}

const SourceReader& SourceReaders::zip()
{
    static const ZipReader reader;
    return reader;
}
