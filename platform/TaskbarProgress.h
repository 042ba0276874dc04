// Progress on the program's taskbar entry. A button stands for the window's entry and owns one
// progress indicator with a range, a value and a visibility, which callers mirror from their
// own progress bar.
//
// The indicator keeps its state so it can be read back. When a session D-Bus is available, each
// change is published as the freedesktop launcher-entry "Update" signal, which docks and task
// managers on Linux read to draw progress on the program's icon. Without a bus nothing else
// happens and nothing fails.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

class TaskbarProgress : public QObject
{
    Q_OBJECT
public:
    explicit TaskbarProgress(QObject *parent = nullptr);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int value() const { return m_value; }
    bool isVisible() const { return m_visible; }

    // The share of the range that the value has covered, 0 to 1 (0 for an empty range).
    double fraction() const;

    // How many launcher-entry updates were sent on the session bus (0 without a bus).
    int publishedUpdates() const { return m_published; }

    // The launcher entry this progress is shown on, and the object path it is sent from.
    static QString applicationUri();
    static QString objectPath();

public slots:
    // Like a progress bar: a minimum above the maximum raises the maximum, and the reverse;
    // the value is kept inside the new range.
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setRange(int minimum, int maximum);
    // A value outside the range is ignored.
    void setValue(int value);
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    // Back to the minimum.
    void reset();

signals:
    void valueChanged(int value);

private:
    void publish();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    bool m_visible = false;
    int m_published = 0;
    int m_lastPublishedPermille = -1;
    bool m_lastPublishedVisible = false;
};

class TaskbarButton : public QObject
{
    Q_OBJECT
public:
    explicit TaskbarButton(QObject *parent = nullptr);

    // The window whose entry this button stands for; may be set before the window is shown.
    void setWindow(QWindow *window) { m_window = window; }
    QWindow *window() const { return m_window; }

    // The button's one progress indicator, owned by the button.
    TaskbarProgress *progress() const { return m_progress; }

private:
    QPointer<QWindow> m_window;
    TaskbarProgress *m_progress;
};
