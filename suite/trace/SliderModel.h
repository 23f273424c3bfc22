#pragma once
// The pointer logic of the multi-pointer slider, free of the toolkit: values
// in units, pixel offsets on a scale of the control's width less a margin of
// 3 pixels each side, lock flags, and the drag of one pointer by the mouse
// (press, motion, release). The control turns the returned notices into its
// events.

#include <cstdint>
#include <optional>
#include <vector>

namespace multislider {

// A drag step or the end of a drag, for the owner's events.
struct Notice {
    uint32_t index;
    double units;
};

class SliderModel {
public:
    static constexpr int kMargin = 3;

    // The control's width in pixels; the conversions read it each time.
    void setWidth(int width);
    int width() const { return m_Width; }
    // Pixels of the scale (width - 6); 0 or less means there is no scale, and
    // every value then sits at offset 0, every offset means 0 units and a
    // press starts no drag.
    int scaleWidth() const { return m_Width - 2 * kMargin; }

    uint32_t coordFromUnits(double units) const;
    double unitsFromCoord(uint32_t coord) const;

    size_t count() const { return m_Units.size(); }
    double maxUnits() const { return m_MaxUnits; }
    double units(size_t i) const { return m_Units[i]; }
    uint32_t coord(size_t i) const { return m_Coords[i]; }
    bool locked(size_t i) const { return m_Locked[i]; }
    uint32_t dragged() const { return m_Dragged; }
    uint32_t candidate() const { return m_Candidate; }
    double referenceUnits() const { return m_ReferenceUnits; }
    bool dragActive() const { return m_ReferenceUnits != -1.0; }

    // Back to no pointers, maximum 0, no drag.
    void clear();
    // Checks the positions (not empty, never decreasing, the last within the
    // maximum) and that the maximum is above 0 and above every held pointer;
    // on success replaces the pointers, all unlocked, and ends any drag.
    bool init(double maximum, const std::vector<double>& positions);
    bool setMaxUnits(double maximum);
    int addSlider(double value, uint32_t hint);
    bool removeSlider(uint32_t index);
    double getSlider(uint32_t index) const;
    bool setSlider(uint32_t index, double value);
    bool isLocked(uint32_t index) const;
    bool compare(uint32_t a, uint32_t b) const;
    bool compareGui(uint32_t a, uint32_t b) const;
    // One flag, or all when the index is the count; locking the dragged
    // pointer ends the drag and gives its notice. False for a larger index.
    bool lock(uint32_t index, bool lock, std::optional<Notice>& ended);
    void coordRefresh(uint32_t index);
    void unitRefresh(uint32_t index);

    bool isMouseAtSlider(long x, uint32_t index) const;
    bool unlockedPointerAt(long x) const;

    void press(int x);
    // With the button held: a changed value of the dragged pointer.
    std::optional<Notice> motion(int x);
    std::optional<Notice> release();

private:
    void endDrag();

    int m_Width = 0;
    std::vector<double> m_Units;
    std::vector<uint32_t> m_Coords;
    std::vector<bool> m_Locked;
    uint32_t m_Dragged = 0;
    uint32_t m_Candidate = 0;
    int32_t m_PressX = 0;
    double m_ReferenceUnits = -1.0;
    double m_MaxUnits = 0.0;
};

} // namespace multislider
