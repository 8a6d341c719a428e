#pragma once

#include "core/prompter.h"

class QWidget;

// Real message boxes and the save-file dialog.
class WidgetPrompter : public Prompter {
public:
    explicit WidgetPrompter(QWidget* parent = nullptr)
        : m_parent(parent)
    {
    }
    void setParent(QWidget* parent) { m_parent = parent; }
    void message(const QString& text, Kind kind) override;
    bool askYesNo(const QString& text) override;
    std::optional<QString> saveFileName(const SaveRequest& request) override;
    std::optional<QStringList> openPaths(const OpenRequest& request) override;

private:
    QWidget* m_parent;
};
