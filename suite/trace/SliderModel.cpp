/*
 * Keeps three parallel lists, units, pixel offsets and lock flags, with one entry per pointer and
 * the units in rising order. Units are the leading value; offsets are derived from them and
 * recomputed when the width or the maximum changes. A drag runs through press, motion and release,
 * with m_Dragged naming the pointer. An m_Dragged equal to the pointer count means no drag, so
 * code that changes the count must move it along.
 */
#include "suite/trace/SliderModel.h"

#include <cmath>
#include <limits>

namespace multislider {

void SliderModel::setWidth(int width)
{
    m_Width = width;
    coordRefresh(static_cast<uint32_t>(count()));
}

uint32_t SliderModel::coordFromUnits(double units) const
{
    const int w = scaleWidth();
    if (w <= 0 || m_MaxUnits <= 0.0)
        return 0;
    // The fraction of a pixel is cut off. With a scale of 100 pixels and a maximum of 50, a pixel
    // is 0.5 units: 12.3 units give 24.6 and so offset 24, which converts back to 12.0.
    const double c = std::trunc(units / (m_MaxUnits / w));
    // Written as a negation so that NaN ends at 0 along with negative values; converting either to
    // unsigned would be undefined.
    if (!(c > 0.0))
        return 0;
    if (c >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(c);
}

double SliderModel::unitsFromCoord(uint32_t coord) const
{
    const int w = scaleWidth();
    if (w <= 0)
        return 0.0;
    return (m_MaxUnits / w) * coord;
}

void SliderModel::endDrag()
{
    // Callers that need the dragged index must read it before this call, and callers that erase or
    // add entries must do so first.
    m_Dragged = static_cast<uint32_t>(count());
    m_ReferenceUnits = -1.0;
}

void SliderModel::clear()
{
    m_Units.clear();
    m_Coords.clear();
    m_Locked.clear();
    m_ReferenceUnits = -1.0;
    m_PressX = 0;
    // Zero equals the count of the emptied lists, so this too means no drag.
    m_Dragged = 0;
    m_Candidate = 0;
    m_MaxUnits = 0.0;
}

bool SliderModel::init(double maximum, const std::vector<double>& positions)
{
    if (positions.empty())
        return false;
    // The negated comparison also refuses NaN, for which any ordering test is false.
    for (size_t i = 1; i < positions.size(); ++i)
        if (!(positions[i - 1] <= positions[i]))
            return false;
    if (!(positions.back() <= maximum))
        return false;
    // This is the last check and the first change, so a refusal leaves the model as it was. It
    // tests the maximum against the old pointers, which are still in place here.
    if (!setMaxUnits(maximum))
        return false;
    m_Units = positions;
    m_Coords.assign(positions.size(), 0);
    m_Locked.assign(positions.size(), false);
    endDrag();
    coordRefresh(static_cast<uint32_t>(count()));
    return true;
}

bool SliderModel::setMaxUnits(double maximum)
{
    if (!(maximum > 0.0))
        return false;
    if (!m_Units.empty() && m_Units.back() > maximum)
        return false;
    m_MaxUnits = maximum;
    // The units keep their values; their places on the new scale change.
    coordRefresh(static_cast<uint32_t>(count()));
    return true;
}

int SliderModel::addSlider(double value, uint32_t hint)
{
    if (value > m_MaxUnits)
        return -1;
    const size_t n = count();
    size_t p = 0;
    // Finds the place that keeps the order; the hint decides among equal values. For 20 added to
    // 10, 20, 20, 30, hint 0 gives index 1, hint 2 gives index 2, and a hint of 3 or more gives
    // index 3, behind the equals.
    while (p < n && value >= m_Units[p]) {
        if (m_Units[p] == value && p >= hint)
            break;
        ++p;
    }
    // Keeps m_Dragged on the same pointer when entries shift up. Without a drag it equals the old
    // count, is never below p, and so becomes the new count.
    if (m_Dragged >= p)
        ++m_Dragged;
    m_Units.insert(m_Units.begin() + static_cast<long>(p), value);
    m_Coords.insert(m_Coords.begin() + static_cast<long>(p), coordFromUnits(value));
    m_Locked.insert(m_Locked.begin() + static_cast<long>(p), false);
    return static_cast<int>(p);
}

bool SliderModel::removeSlider(uint32_t index)
{
    // The last remaining pointer cannot be removed; clear is the way to an empty model.
    if (index >= count() || count() < 2)
        return false;
    bool endsDrag = false;
    if (index < m_Dragged)
        --m_Dragged;
    else if (index == m_Dragged)
        endsDrag = true;
    m_Units.erase(m_Units.begin() + index);
    m_Coords.erase(m_Coords.begin() + index);
    m_Locked.erase(m_Locked.begin() + index);
    // Runs after the erasures because endDrag stores the new count as its mark.
    if (endsDrag)
        endDrag();
    return true;
}

double SliderModel::getSlider(uint32_t index) const { return index < count() ? m_Units[index] : -1.0; }

bool SliderModel::setSlider(uint32_t index, double v)
{
    const size_t n = count();
    if (index >= n || v > m_MaxUnits)
        return false;
    // A value beyond a neighbour is pulled back to it, not refused: with 10, 20, 30, setting index
    // 1 to 35 stores 30. A value above the maximum was already refused.
    if (n > 1) {
        if (index == 0) {
            if (v > m_Units[1])
                v = m_Units[1];
        } else if (index == n - 1) {
            if (v < m_Units[index - 1])
                v = m_Units[index - 1];
        } else if (v < m_Units[index - 1]) {
            v = m_Units[index - 1];
        } else if (v > m_Units[index + 1]) {
            v = m_Units[index + 1];
        }
    }
    m_Units[index] = v;
    m_Coords[index] = coordFromUnits(v);
    if (index == m_Dragged)
        m_ReferenceUnits = v;
    return true;
}

bool SliderModel::isLocked(uint32_t index) const { return index < count() ? m_Locked[index] : true; }

bool SliderModel::compare(uint32_t a, uint32_t b) const
{
    return a < count() && b < count() && m_Units[a] == m_Units[b];
}

bool SliderModel::compareGui(uint32_t a, uint32_t b) const
{
    // Compares pixels, not values: on a scale of 0.5 units per pixel, 12.0 and 12.3 are both at
    // offset 24 and match here, but not in compare.
    return a < count() && b < count() && m_Coords[a] == m_Coords[b];
}

bool SliderModel::lock(uint32_t index, bool lockIt, std::optional<Notice>& ended)
{
    const size_t n = count();
    ended.reset();
    if (index > n)
        return false;
    const bool dragging = m_Dragged < n;
    if (index < n) {
        m_Locked[index] = lockIt;
        if (lockIt && index == m_Dragged) {
            ended = Notice{index, m_Units[index]};
            endDrag();
        }
    } else {
        m_Locked.assign(n, lockIt);
        if (lockIt && dragging) {
            // The notice is built before endDrag, which overwrites m_Dragged.
            ended = Notice{m_Dragged, m_Units[m_Dragged]};
            endDrag();
        }
    }
    return true;
}

void SliderModel::coordRefresh(uint32_t index)
{
    if (index < count())
        m_Coords[index] = coordFromUnits(m_Units[index]);
    else if (index == count())
        for (size_t i = 0; i < count(); ++i)
            m_Coords[i] = coordFromUnits(m_Units[i]);
}

// Replaces units by what their offsets stand for, so fractions of a pixel are lost: 12.3 becomes
// 12.0 at 0.5 units per pixel.
void SliderModel::unitRefresh(uint32_t index)
{
    if (index < count())
        m_Units[index] = unitsFromCoord(m_Coords[index]);
    else if (index == count())
        for (size_t i = 0; i < count(); ++i)
            m_Units[i] = unitsFromCoord(m_Coords[i]);
}

bool SliderModel::isMouseAtSlider(long x, uint32_t index) const
{
    if (index >= count())
        return false;
    const long c = m_Coords[index];
    // A pointer answers to five pixels: offset 24 is hit from x 24 to 28.
    return c <= x && x <= c + 4;
}

bool SliderModel::unlockedPointerAt(long x) const
{
    for (uint32_t i = 0; i < count(); ++i)
        if (!m_Locked[i] && isMouseAtSlider(x, i))
            return true;
    return false;
}

void SliderModel::press(int x)
{
    // Without a scale no pointer can be placed by the mouse.
    if (scaleWidth() <= 0)
        return;
    // Where pointers overlap, the first one hit becomes the dragged one and the last one hit the
    // candidate; motion chooses between them. Offsets 40, 40 and 42 pressed at x 42 give dragged 0
    // and candidate 2.
    for (uint32_t i = 0; i < count(); ++i) {
        if (m_Locked[i] || !isMouseAtSlider(x, i))
            continue;
        if (m_Dragged >= count()) {
            m_Dragged = i;
            m_Candidate = static_cast<uint32_t>(count());
            m_PressX = x;
            m_ReferenceUnits = m_Units[i];
        } else {
            m_Candidate = i;
        }
    }
}

std::optional<Notice> SliderModel::motion(int x)
{
    const size_t n = count();
    if (m_Dragged >= n)
        return std::nullopt;
    // The first sideways move settles an overlap: left keeps the lower pointer, right switches to
    // the candidate. The wrong one would be stuck against its neighbour. Until x differs from the
    // press, nothing moves.
    if (m_Candidate < n) {
        if (x < m_PressX) {
            m_Candidate = static_cast<uint32_t>(n);
        } else if (x > m_PressX) {
            m_Dragged = m_Candidate;
            m_ReferenceUnits = m_Units[m_Dragged];
            m_Candidate = static_cast<uint32_t>(n);
        } else {
            return std::nullopt;
        }
    }
    const uint32_t i = m_Dragged;
    const int w = scaleWidth();
    double v = x <= kMargin ? 0.0 : unitsFromCoord(static_cast<uint32_t>(x - kMargin));
    const double rightEnd = unitsFromCoord(static_cast<uint32_t>(w > 0 ? w : 0));
    // Neighbours bound the value, and a pointer without a right neighbour stops at the scale's
    // end. At 0.5 units per pixel, dragging the middle one of 10, 20, 30 to x 73 gives 35, which
    // is held at 30.
    if (n == 1) {
        if (x <= kMargin)
            v = 0.0;
        else if (x - kMargin > w)
            v = rightEnd;
    } else if (i == n - 1) {
        if (m_Units[i - 1] > v)
            v = m_Units[i - 1];
        else if (x <= kMargin)
            v = 0.0;
        else if (x - kMargin > w)
            v = rightEnd;
    } else if (i == 0) {
        if (v > m_Units[1])
            v = m_Units[1];
    } else {
        if (m_Units[i - 1] > v)
            v = m_Units[i - 1];
        else if (v > m_Units[i + 1])
            v = m_Units[i + 1];
    }
    // No notice for an unchanged value, so pushing on against a neighbour posts no stream of equal
    // events.
    if (v == m_Units[i])
        return std::nullopt;
    m_Units[i] = v;
    m_Coords[i] = coordFromUnits(v);
    return Notice{i, v};
}

std::optional<Notice> SliderModel::release()
{
    if (m_Dragged >= count())
        return std::nullopt;
    Notice notice{m_Dragged, m_Units[m_Dragged]};
    endDrag();
    return notice;
}

} // namespace multislider
