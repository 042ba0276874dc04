// Keeps the smallest height of a window the same while widgets of its layout come and go (the
// progress label and bar, the fetch's cancel button). Left to the layout, showing one of them at
// the window's smallest makes the window grow, and it stays grown after the widget is hidden
// again. Instead the window's smallest height always includes the room of the hidden ones: while
// they are hidden that room goes to the widgets that take extra space (the log view), and when
// they are shown it is there for them.
#pragma once

#include <QObject>
#include <QVector>

class QBoxLayout;
class QWidget;

class ReservedRoom : public QObject
{
    Q_OBJECT
public:
    // comers: widgets of layout that are shown and hidden; layout lies in window. A child of
    // window.
    ReservedRoom(QWidget *window, QBoxLayout *layout, QVector<QWidget *> comers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Sets the window's smallest height: what its layout needs now plus the room of each
    // hidden comer.
    void reserve();

    QWidget *m_window;
    QBoxLayout *m_layout;
    QVector<QWidget *> m_comers;
};
