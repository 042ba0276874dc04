/*
 * Scales a count of work done into int range and lets the caller skip values too close to the last
 * one sent.
 */
#include "ProgressScale.h"

#include <limits>

namespace {
constexpr qint64 ProgressCeiling = std::numeric_limits<int>::max();
}

ProgressScale::ProgressScale(qint64 total)
    : m_total(qMax<qint64>(total, 0)), m_maximum(static_cast<int>(qMin(m_total, ProgressCeiling)))
{
}

int ProgressScale::valueFor(qint64 done) const
{
    done = qBound<qint64>(0, done, m_total);
    if (m_total <= ProgressCeiling)
        return static_cast<int>(done);
    return static_cast<int>(static_cast<double>(done) * (static_cast<double>(ProgressCeiling) / m_total));
}

bool ProgressScale::advance(qint64 done, int *value)
{
    const int next = valueFor(done);
    const int step = qMax(1, m_maximum / 1000);
    // The first value and the maximum pass whatever the step. With a maximum of 5000 the step is
    // 5, so after 10 a 14 is held back and 15 goes out.
    if (m_lastSent >= 0 && next != m_maximum && next - m_lastSent < step)
        return false;
    if (next == m_lastSent)
        return false;
    m_lastSent = next;
    *value = next;
    return true;
}
