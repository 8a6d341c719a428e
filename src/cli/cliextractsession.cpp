#include "cliextractfiles.h"
#include "clistreams.h"
#include "commands.h"
#include "session/sessionresume.h"
#include "session/sessionstore.h"

#include <QDateTime>

namespace Cli {

namespace {

    // The rows of a file run are kept as e-mail rows: the title and the source in their fields, and what
    // an e-mail row has no field for (the file it came from and the locator) after the way it was found,
    // each after a tab, which none of those codes holds. The locator, which may hold anything, comes last.
    EmailHit stored(qsizetype entry, const SourceRow& row, const QDateTime& now)
    {
        return EmailHit(row.address, row.title, row.source,
            row.foundBy + u'\t' + QString::number(entry) + u'\t' + row.locator, now);
    }

    std::optional<std::pair<qsizetype, SourceRow>> unstored(const EmailHit& hit)
    {
        const qsizetype first = hit.foundBy.indexOf(u'\t');
        const qsizetype second = first < 0 ? -1 : hit.foundBy.indexOf(u'\t', first + 1);
        if (second < 0)
            return std::nullopt;
        bool ok = false;
        const qsizetype entry = hit.foundBy.mid(first + 1, second - first - 1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return std::pair { entry,
            SourceRow { hit.address, hit.foundBy.left(first), hit.sourceTitle(), hit.sourceUrl(),
                hit.foundBy.mid(second + 1) } };
    }

    const QString origin = QStringLiteral("extract addresses");

    class SessionJournal : public ExtractionJournal {
    public:
        explicit SessionJournal(QString path)
            : m_path(std::move(path))
        {
        }

        std::optional<int> begin(const QStringList& entries, QList<DoneFile>* done, QString* message) override
        {
            const SessionOpenResult opened = m_store.open(m_path);
            if (opened.status == SessionOpenResult::Status::NotOurs) {
                *message = m_path + QStringLiteral(": ") + opened.error
                    + QStringLiteral("; refused, the file is left as it is");
                return 2;
            }
            if (!opened.ok()) {
                *message = m_path
                    + (opened.status == SessionOpenResult::Status::Damaged
                            ? QStringLiteral(": damaged; moved aside to ") + opened.keptAsidePath
                            : QStringLiteral(": ") + opened.error);
                return 1;
            }
            const std::optional<SessionContents> contents = m_store.load();
            if (!contents) {
                *message = m_path + QStringLiteral(": ") + m_store.errorString();
                return 1;
            }
            const ResumeDecision decision = decideResume(*contents, SessionRun::Collection, entries, origin);
            switch (decision.action) {
            case ResumeDecision::Action::Refuse:
                *message = m_path + QStringLiteral(": ") + decision.message;
                return 2;
            case ResumeDecision::Action::Start: {
                m_store.setValue(sessionOriginKey, origin);
                SessionRunState state;
                state.active = true;
                if (!m_store.clearEmails() || !m_store.clearFailedPages()
                    || !m_store.replaceUrlList(SessionRun::Collection, entries)
                    || !m_store.setRunState(SessionRun::Collection, state)) {
                    *message = m_path + QStringLiteral(": ") + m_store.errorString();
                    return 1;
                }
                return std::nullopt;
            }
            case ResumeDecision::Action::Resume:
                break;
            }
            // The files before the first one not done, each with its rows and problems, in order.
            const qsizetype first = decision.firstPosition - 1;
            done->resize(first);
            for (qsizetype i = 0; i < first; ++i)
                (*done)[i].entry = i;
            for (const EmailHit& hit : contents->emails) {
                const auto row = unstored(hit);
                if (!row || row->first < 0 || row->first >= first) {
                    *message = m_path + QStringLiteral(": holds rows that are not of this run");
                    return 2;
                }
                (*done)[row->first].rows.append(row->second);
            }
            for (const SessionFailedPage& page : contents->failedPages) {
                if (page.run == SessionRun::Collection && page.position >= 1 && page.position <= first)
                    (*done)[page.position - 1].problems = page.reason.split(u'\n');
            }
            if (first < entries.size())
                printLine(stderr,
                    QStringLiteral("session: going on at ") + QString::number(first + 1) + QStringLiteral(" of ")
                        + QString::number(entries.size()));
            return std::nullopt;
        }

        bool commit(
            qsizetype entry, const QList<SourceRow>& rows, const QStringList& problems, QString* message) override
        {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            QList<EmailHit> hits;
            hits.reserve(rows.size());
            for (const SourceRow& row : rows)
                hits.append(stored(entry, row, now));
            std::optional<SessionFailedPage> failed;
            if (!problems.isEmpty())
                failed = SessionFailedPage { SessionRun::Collection, entry + 1, QString(), problems.join(u'\n') };
            if (m_store.commitPage(SessionRun::Collection, entry + 1, hits, failed))
                return true;
            *message = m_store.errorString();
            return false;
        }

        bool finish(QString* message) override
        {
            SessionRunState state = m_store.runState(SessionRun::Collection);
            state.active = false;
            if (m_store.setRunState(SessionRun::Collection, state) && m_store.flush())
                return true;
            *message = m_store.errorString();
            return false;
        }

    private:
        QString m_path;
        SessionStore m_store;
    };

} // namespace

std::unique_ptr<ExtractionJournal> openExtractionJournal(const QString& path)
{
    return std::make_unique<SessionJournal>(path);
}

} // namespace Cli

int cliExtractWithSession(const QStringList& args)
{
    return Cli::extractCommand(args, &Cli::openExtractionJournal);
}
