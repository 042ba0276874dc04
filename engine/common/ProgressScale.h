// Maps a count of work done onto the progress bar's int range: totals above 2147483647 are
// scaled onto 0..2147483647. It also thins out the values: a value is worth sending only when it
// has moved by at least 1/1000 of the range (or reached the end), so a step with many small
// pieces does not flood the window's event queue.
#pragma once

#include <QtGlobal>

class ProgressScale
{
public:
    explicit ProgressScale(qint64 total);

    int maximum() const { return m_maximum; }
    int valueFor(qint64 done) const;

    // True, and the value remembered as sent, when valueFor(done) is worth sending.
    bool advance(qint64 done, int *value);

private:
    qint64 m_total;
    int m_maximum;
    int m_lastSent = -1;
};
