#include "gzipmembers.h"
#include "sourcereader.h"
#include "warcrecords.h"

#include <QFileInfo>

namespace {

// The name of what a compressed file holds: "a.html.gz" holds "a.html", "a.tgz" a tar.
QString innerName(const QString& name)
{
    if (name.endsWith(QLatin1String(".tgz"), Qt::CaseInsensitive))
        return name.chopped(4) + QStringLiteral(".tar");
    if (name.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
        return name.chopped(3);
    return name;
}

class GzipReader final : public SourceReader {
public:
    const char* kind() const override { return "gzip"; }
    bool recognises(QByteArrayView head, QStringView) const override { return head.startsWith("\x1f\x8b"); }

    void read(const SourceInput& input, SourceContext& context) const override
    {
        const SourceLimits& limits = context.limits();
        GzipMembers members(input.bytes, limits.inflationRatio);
        QByteArray first;
        GzipMembers::Status status = members.next(first, limits.memberBytes);
        if (status == GzipMembers::Status::Damaged && first.isEmpty()) {
            context.problem(input.locator, GzipMembers::reason(status, limits.memberBytes));
            return;
        }
        // A web archive is read record by record as its members inflate, never whole.
        if (first.startsWith("WARC/")) {
            readArchive(members, std::move(first), status, input, context);
            return;
        }
        QByteArray all = std::move(first);
        while (status == GzipMembers::Status::Member) {
            QByteArray more;
            status = members.next(more, limits.memberBytes - all.size());
            all += more;
        }
        if (status != GzipMembers::Status::End)
            context.problem(input.locator, GzipMembers::reason(status, limits.memberBytes));
        SourceInput inner { all, innerName(input.name), input.source, input.locator, input.depth + 1 };
        context.readNested(inner, true);
    }

private:
    static void readArchive(GzipMembers& members, QByteArray pending, GzipMembers::Status status,
        const SourceInput& input, SourceContext& context)
    {
        const qint64 cap = context.limits().memberBytes;
        WarcRecords records(input, context);
        for (;;) {
            if (status == GzipMembers::Status::OverCap) {
                // The member is one record too large to hold: it is passed, and the next member starts afresh.
                context.problem(records.nextLocator(), GzipMembers::reason(status, cap));
                pending.clear();
                records.dropPartial();
                status = GzipMembers::Status::Member;
            }
            if (status == GzipMembers::Status::End) {
                records.feed(pending, true);
                return;
            }
            if (status != GzipMembers::Status::Member) {
                // The whole records before the damage are read; the damage itself is the one problem.
                records.feed(pending, false);
                context.problem(records.nextLocator(), GzipMembers::reason(status, cap));
                return;
            }
            pending.remove(0, records.feed(pending, false));
            if (records.failed())
                return;
            QByteArray member;
            status = members.next(member, cap);
            pending += member;
        }
    }
};

} // namespace

const SourceReader& SourceReaders::gzip()
{
    static const GzipReader reader;
    return reader;
}
