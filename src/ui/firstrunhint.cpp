/*
 * Covers a list's viewport with a short introduction and a button that emits demoRequested. It is
 * a child of the viewport and watches that widget's resize events to keep the same size; showing
 * and hiding it is left to the owner.
 */
#include "firstrunhint.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FirstRunHint::FirstRunHint(QAbstractScrollArea* list)
    : QWidget(list->viewport())
    , m_list(list)
{
    setObjectName(QStringLiteral("FirstRunHint"));
    auto* text
        = new QLabel(QStringLiteral("还没有任务。点[新建任务]添加一个：网址中的页码写成[page]，填好开始页和结束页，"
                                    "保存后在任务上点右键生成采集网址，再点[搜邮件]。\n"
                                    "想先看看怎么用？试用演示会在新窗口里打开一个本机的演示网站，不动你的任务和设置。"),
            this);
    text->setObjectName(QStringLiteral("FirstRunText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    // The palette is copied, changed and set back, so only this label turns grey.
    QPalette grey = text->palette();
    grey.setColor(QPalette::WindowText, QColor(96, 96, 96));
    text->setPalette(grey);

    auto* demo = new QPushButton(QStringLiteral("试用演示"), this);
    demo->setObjectName(QStringLiteral("cmdDemo"));
    connect(demo, &QPushButton::clicked, this, &FirstRunHint::demoRequested);

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(demo);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addStretch();
    layout->addWidget(text);
    layout->addLayout(row);
    layout->addStretch();
    list->viewport()->installEventFilter(this);
    // The filter reports later resizes only, so the first placing is done by hand.
    place();
}

bool FirstRunHint::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize)
        place();
    // The event is passed on, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void FirstRunHint::place()
{
    setGeometry(m_list->viewport()->rect());
}
