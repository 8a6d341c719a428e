#include "scanruns.h"

#include "workspace/workspace.h"

ScanRuns::ScanRuns(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
{
}

ScanRuns::~ScanRuns() = default;

void ScanRuns::Command5_Click() { }

void ScanRuns::ScanSites(std::function<void()> finished)
{
    if (finished)
        finished();
}

void ScanRuns::Command3_Click() { }

bool ScanRuns::isActive() const { return false; }

void ScanRuns::abort() { }

void ScanRuns::setCommand5Caption(const QString& caption)
{
    if (caption == m_command5Caption)
        return;
    m_command5Caption = caption;
    emit command5CaptionChanged(caption);
}
