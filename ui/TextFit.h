// Texts from outside the program (version names, tag messages) in widgets of a fixed size: one
// line each, cut with "…" where it does not fit, the whole text in a tool tip.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QVector>

class QTableView;

// The first line of a text without trailing white space (tag messages end in a line feed).
QString firstLineOf(const QString &text);

// A tool tip that shows text as it is, line breaks included, never interpreted as markup.
QString plainToolTip(const QString &text);

// A label that always takes one line: it draws the first line of its text, cut with "…" where
// it does not fit its width or where more lines follow, and shows the whole text as its tool tip
// when it is cut. Its height is one line whatever the text, so what stands below it never moves,
// and a long text never widens the window. text() stays the whole text. A line too wide is cut
// at its end, or where setElideMode says (a path in the middle, so its file name stays); a line
// that more lines follow always ends in "…".
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The line as drawn at the label's present width.
    QString shownText() const;
    // Whether the drawn line leaves part of the text out; the tool tip shows it then.
    bool isCut() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    int lineWidth() const;

    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

// Keeps a word-wrapping label as tall as its text needs at the label's width, as its minimum
// height: the layout then never squeezes it, or the widgets around it, below their sizes; at the
// window's smallest the window grows instead. Applied at once and whenever the label's size
// changes; call it again after each change of the label's text.
void keepWrappedTextWhole(QLabel *label);

// Keeps the columns of a table within the table's width, whenever it changes or the columns are
// fitted again: each column gets the width of its contents as far as the width allows; when the
// table is too narrow the widest columns share what is left (cut text ends in "…"), never the
// columns listed as fixed, which keep their contents' width. The last column takes what remains.
class ColumnsWithinWidth : public QObject
{
    Q_OBJECT
public:
    ColumnsWithinWidth(QTableView *view, QVector<int> fixedColumns);
    // Measures the contents again and shares the width; call after the model changed.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void share();

    QTableView *m_view;
    QObject *m_viewport; // compared only, never called
    QVector<int> m_fixed;
    QVector<int> m_wanted; // each column's contents width, from the last fit
};
