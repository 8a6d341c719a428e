#pragma once

#include <QWidget>

class QAbstractScrollArea;
class QLabel;
class QPushButton;

// What an empty task list says at a first start: how to add a task, and a button 试用演示 that
// opens the demo in a window of its own. Lies over the list's viewport and follows its size.
class FirstRunHint : public QWidget {
    Q_OBJECT
public:
    explicit FirstRunHint(QAbstractScrollArea* list);

signals:
    void demoRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QAbstractScrollArea* m_list;
};
