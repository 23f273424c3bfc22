// Turns one control element of the layout into a live control of the
// dashboard window; true lets the build go on, false stops it.
#pragma once

#include <string>

class wxSizer;

namespace tarnix::serializer {
class Serializer;
}

namespace tarnix::suite::modules::signals {

class SignalsDialog;

class ControlFactory {
public:
    using Serializer = tarnix::serializer::Serializer;
    static bool createToggleControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createSliderControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createButtonControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createComboBoxControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
};

} // namespace tarnix::suite::modules::signals
