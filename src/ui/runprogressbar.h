#pragma once

#include <QProgressBar>

// The runs' progress bar. A busy bar has no text of its own in Qt; this one can carry one (the
// result page being harvested).
class RunProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    // Shown instead of the position while the bar is busy (minimum and maximum 0).
    void setBusyText(const QString& text)
    {
        if (text == m_busyText)
            return;
        m_busyText = text;
        update();
    }
    QString text() const override { return minimum() == 0 && maximum() == 0 ? m_busyText : QProgressBar::text(); }

private:
    QString m_busyText;
};
