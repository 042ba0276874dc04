/*
 * Fits text into the room a widget has, for wrapped labels, one-line labels and table columns. A
 * wrapped label has its minimum height recomputed from its width on each resize or show; a
 * one-line label cuts its text at paint time and offers the full text as a tool tip. Table columns
 * work in two steps: fit() measures the widths the contents want, and share() divides the viewport
 * among them, again on each viewport resize, without measuring anew.
 */
#include "TextFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <numeric>

namespace {

const QChar ellipsis(0x2026);

// Whether anything but white space follows the first line.
bool hasMoreLines(const QString &text)
{
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    // Trailing blank lines don't count: "Done\n \n" has no more lines, "Done\nmore" has.
    return lineEnd >= 0 && !text.mid(lineEnd + 1).trimmed().isEmpty();
}

// Refits a label's minimum height whenever its size changes.
class WrappedTextFitter : public QObject
{
public:
    explicit WrappedTextFitter(QLabel *label) : QObject(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            keepWrappedTextWhole(static_cast<QLabel *>(watched));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Call it again after changing the text: a new text at the same width need not cause a resize, so
// the filter alone could leave the old height in place.
void keepWrappedTextWhole(QLabel *label)
{
    if (!label->findChild<WrappedTextFitter *>(QString(), Qt::FindDirectChildrenOnly))
        new WrappedTextFitter(label);
    // Before the label has its place in the layout its width says nothing yet; the resize that
    // gives it its place fits it then.
    int needed = 0;
    // An empty or hidden label falls back to 0 and gives its room back to the layout; the show
    // event fits it again.
    if (!label->text().isEmpty() && label->isVisible())
        needed = label->heightForWidth(label->width());
    if (label->minimumHeight() != needed)
        label->setMinimumHeight(needed);
}

QString firstLineOf(const QString &text)
{
    // Without a line break indexOf gives -1, and left(-1) returns the whole text. The loop below
    // also drops the '\r' of a "\r\n" ending.
    QString line = text.left(text.indexOf(QLatin1Char('\n')));
    int end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    return line;
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Escaping keeps a "<" in the text from being read as markup; pre-wrap keeps its line breaks
    // and still wraps long lines.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (m_elideMode == mode)
        return;
    m_elideMode = mode;
    update();
}

int ElidedLabel::lineWidth() const { return std::max(0, contentsRect().width() - 2 * margin()); }

QString ElidedLabel::shownText() const
{
    const QString all = text();
    const QString line = firstLineOf(all);
    const QFontMetrics metrics = fontMetrics();
    const int width = lineWidth();
    if (!hasMoreLines(all))
        return metrics.elidedText(line, m_elideMode, width);
    // More lines follow: the line ends in "…" in any case.
    QString shown = metrics.elidedText(line, Qt::ElideRight, std::max(0, width - metrics.horizontalAdvance(ellipsis)));
    // With a width of 100 and an ellipsis of 10, the line gets 90: one of 85 stays whole and has
    // the ellipsis added, one of 95 was cut above and already ends in it.
    if (!shown.endsWith(ellipsis))
        shown += ellipsis;
    return shown;
}

bool ElidedLabel::isCut() const
{
    const QString all = text();
    return hasMoreLines(all) || shownText() != firstLineOf(all);
}

// Counts the ellipsis that shownText() sets aside when more lines follow, so at this width the
// first line itself is not cut.
QSize ElidedLabel::sizeHint() const
{
    const QString all = text();
    QString line = firstLineOf(all);
    if (hasMoreLines(all))
        line += ellipsis;
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(line) + margins.left() + margins.right() + 2 * margin(),
                 minimumSizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(ellipsis) + margins.left() + margins.right() + 2 * margin(),
                 fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent *event)
{
    // A tool tip set on the label takes precedence; otherwise the full text appears only while
    // some of it is cut.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (isCut())
            QToolTip::showText(help->globalPos(), plainToolTip(text()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

ColumnsWithinWidth::ColumnsWithinWidth(QTableView *view, QVector<int> fixedColumns)
    : QObject(view), m_view(view), m_fixed(std::move(fixedColumns))
{
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    view->setTextElideMode(Qt::ElideRight);
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
}

void ColumnsWithinWidth::fit()
{
    const QHeaderView *header = m_view->horizontalHeader();
    m_wanted.resize(header->count());
    // Header text counts as well as cells. The cast reaches sizeHintForColumn(), which is public
    // in the base class; the call stays virtual.
    for (int column = 0; column < header->count(); ++column)
        m_wanted[column] = std::max(static_cast<const QAbstractItemView *>(m_view)->sizeHintForColumn(column), header->sectionSizeHint(column));
    share();
}

bool ColumnsWithinWidth::eventFilter(QObject *watched, QEvent *event)
{
    // Only the view's own resizes; nothing of the view is asked before, since the viewport also
    // sends events while the view is being destroyed.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        share();
    return QObject::eventFilter(watched, event);
}

void ColumnsWithinWidth::share()
{
    QHeaderView *header = m_view->horizontalHeader();
    const int columns = header->count();
    // Before the first fit(), or once the column count has changed, the measured widths don't
    // match the columns, so the sections stay as they are until the next fit().
    if (columns == 0 || m_wanted.size() != columns)
        return;

    QVector<int> widths(columns, 0);
    int left = m_view->viewport()->width();
    QVector<int> flexible;
    for (int column = 0; column < columns; ++column) {
        if (m_fixed.contains(column)) {
            widths[column] = m_wanted[column];
            left -= m_wanted[column];
        } else {
            flexible << column;
        }
    }
    // The narrowest first: a column that needs less than an equal share keeps its width, and
    // what it leaves goes to the wider ones.
    std::sort(flexible.begin(), flexible.end(), [this](int a, int b) { return m_wanted[a] < m_wanted[b]; });
    // With 300 left and wanted widths of 50, 120 and 200, the shares are 100, 125 and 130: the
    // first two columns get what they want, the last gets 130 and its text is elided.
    for (int i = 0; i < flexible.size(); ++i) {
        // Fixed columns may already have used more than the viewport, making left negative; the
        // share is then 0 and the header's minimum section size applies below.
        const int share = std::max(0, left) / (flexible.size() - i);
        const int width = std::min(m_wanted[flexible[i]], share);
        widths[flexible[i]] = width;
        left -= width;
    }
    // The last column is stretched over what remains.
    for (int column = 0; column + 1 < columns; ++column)
        header->resizeSection(column, std::max(widths[column], header->minimumSectionSize()));
}
