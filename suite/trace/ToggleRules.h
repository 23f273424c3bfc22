#pragma once
// The value rules of the two-state picture button, free of the toolkit: only
// a left press on the button followed by a release on it, without leaving it
// in between, flips the value.

namespace togglebutton {

class ToggleRules {
public:
    bool value() const { return m_Value; }
    bool pressed() const { return m_Pressed; }
    void setValue(bool value) { m_Value = value; }

    void leftDown() { m_Pressed = true; }
    // True when the release flipped the value.
    bool leftUp()
    {
        if (!m_Pressed)
            return false;
        m_Value = !m_Value;
        m_Pressed = false;
        return true;
    }
    void leave() { m_Pressed = false; }

private:
    bool m_Value = false;
    bool m_Pressed = false;
};

} // namespace togglebutton
