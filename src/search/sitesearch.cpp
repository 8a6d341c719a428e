#include "sitesearch.h"

#include "workspace/workspace.h"

SiteSearch::SiteSearch(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
{
    m_texts[static_cast<int>(Box::Keyword)] = QStringLiteral("大量邮箱号");
}

SiteSearch::~SiteSearch() = default;

QString SiteSearch::text(Box box) const { return m_texts[static_cast<int>(box)]; }

void SiteSearch::setText(Box box, const QString& text)
{
    QString& slot = m_texts[static_cast<int>(box)];
    if (slot == text)
        return;
    slot = text;
    emit textChanged(box, text);
}

void SiteSearch::chooseEngine(int) { }

void SiteSearch::CmdGetURL_Click() { }

bool SiteSearch::isHarvesting() const { return false; }

void SiteSearch::abort() { }
