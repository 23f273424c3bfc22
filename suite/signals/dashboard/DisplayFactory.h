// Turns one display element of the layout into a live display of the
// dashboard window; true lets the build go on, false stops it.
#pragma once

#include <string>

class wxSizer;

namespace tarnix::serializer {
class Serializer;
}

namespace tarnix::suite::modules::signals {

class SignalsDialog;

// The functions are static and keep no state between calls. The key is the element's path without
// a trailing dot, since suffixes such as ".name" are appended to it, and the new display is placed
// in the given sizer.
class DisplayFactory {
public:
    using Serializer = tarnix::serializer::Serializer;
    static bool createStateDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createSpacerDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createMultilineValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createStaticValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createLevelMeterDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    // An empty source name returns false here, whereas the state, value, level meter and bitmap
    // kinds skip the display and return true.
    static bool createAngularMeterDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createBitmapDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    static bool createStaticBitmapDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
    // True does not mean that a chart was added: one with bad sizes or no valid signal is dropped
    // with true.
    static bool createChartDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer);
};

} // namespace tarnix::suite::modules::signals
