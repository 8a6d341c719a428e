#include "taskstore.h"

#include "workspace/workspace.h"

#include <QDir>

TaskStore::TaskStore(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
{
}

QString TaskStore::filePath() const { return QDir(m_ws.programDir()).filePath(QStringLiteral("nr.ini")); }

void TaskStore::createIfMissing() { }

void TaskStore::Command10_Click() { }

bool TaskStore::Command11_Click() { return false; }

void TaskStore::del(int) { }

void TaskStore::link(int) { }

void TaskStore::beixuan() { }
