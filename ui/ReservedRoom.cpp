#include "ReservedRoom.h"

#include <QBoxLayout>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

// The height a box layout gives a shown widget at the least: its smallest size hint when its
// policy lets it shrink, otherwise its size hint; within its own minimum and maximum.
int leastHeight(const QWidget *widget)
{
    const QSizePolicy::Policy policy = widget->sizePolicy().verticalPolicy();
    int height = widget->minimumSizeHint().height();
    if (!(policy & QSizePolicy::ShrinkFlag))
        height = std::max(height, widget->sizeHint().height());
    if (widget->minimumHeight() > 0)
        height = widget->minimumHeight();
    return std::min(std::max(height, 0), widget->maximumHeight());
}

} // namespace

ReservedRoom::ReservedRoom(QWidget *window, QBoxLayout *layout, QVector<QWidget *> comers)
    : QObject(window), m_window(window), m_layout(layout), m_comers(std::move(comers))
{
    m_window->installEventFilter(this);
    reserve();
}

bool ReservedRoom::eventFilter(QObject *watched, QEvent *event)
{
    // Every show or hide of a comer ends in a layout request of the window, once the layouts
    // below it know the change. The filter runs before the window's layout handles the request,
    // so the layout finds the window's smallest height set and keeps it. (A comer's own show and
    // hide events come before the layouts learn of them: sizes read then are out of date.)
    if (watched == m_window && event->type() == QEvent::LayoutRequest)
        reserve();
    return QObject::eventFilter(watched, event);
}

void ReservedRoom::reserve()
{
    int room = 0;
    for (const QWidget *comer : m_comers) {
        if (comer->isHidden())
            room += leastHeight(comer) + m_layout->spacing();
    }
    // An explicit smallest height: the layout keeps it and never raises the window above it.
    m_window->setMinimumHeight(m_window->minimumSizeHint().height() + room);
}
