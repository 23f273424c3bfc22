/*
 * Builds dashboard controls from their layout entries. The four public functions differ just in
 * the kind they pass to one shared routine, which reads the settings under the key, looks up the
 * source signal, constructs the widget on the dialog's root panel and hands it to the dialog. An
 * entry without a source is skipped and counts as success. If the signal cannot be found, the
 * answer of the dialog's warning becomes the result.
 */
#include "suite/signals/dashboard/ControlFactory.h"

#include <wx/slider.h>

#include "suite/signals/dashboard/Controls.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "serializer/Serializer.h"
#include "signals/Signal.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

using tarnix::logging::Logger;
using tarnix::serializer::Serializer;
using tarnix::signals::Signal;

namespace {

enum class Kind { Toggle, Slider, Button, ComboBox };

// The names go into the log and the warning box. The default branch serves ComboBox, so a kind
// added to the enum without a case here would be reported as a ComboBoxControl.
const char* className(Kind kind)
{
    switch (kind) {
    case Kind::Toggle: return "ToggleControl";
    case Kind::Slider: return "SliderControl";
    case Kind::Button: return "ButtonControl";
    default: return "ComboBoxControl";
    }
}

// A limit read as the signal's own, truncated toward zero, when absent; a
// limit no int holds is clamped to the ends.
int truncated(double limit)
{
    // NaN is unequal to itself. It has to be caught first, because it fails both range tests below
    // and casting it to int is undefined.
    if (!(limit == limit))
        return 0;
    // Limits at or past the ends are settled before the cast, which is undefined for values
    // outside int: 3e9 becomes 2147483647.
    if (limit >= 2147483647.0)
        return 2147483647;
    if (limit <= -2147483648.0)
        return INT32_MIN;
    // The cast drops the fraction, so 9.7 gives 9 and -9.7 gives -9.
    return static_cast<int>(limit);
}

bool create(Kind kind, SignalsDialog* dialog, const std::string& key, Serializer& s, wxSizer* sizer)
{
    std::string name;
    s.restore(key + ".name", &name, "");
    Logger log("ControlFactory");
    int on = 1, off = 0;
    if (kind == Kind::Toggle) {
        s.restore(key + ".on", &on, 1);
        s.restore(key + ".off", &off, 0);
    }
    std::string source;
    s.restore(key + ".source.name", &source, "");
    // No source means nothing to bind: no widget is made, no warning is shown and the build goes
    // on.
    if (source.empty())
        return true;
    ComboBoxControl::Entries entries;
    if (kind == Kind::ComboBox) {
        for (const std::string& child : s.getVectorOfChilds(key + ".values")) {
            // Compares the part before any index bracket: "value[2]" and plain "value" pass,
            // "values[0]" does not. Without a bracket, find returns npos and substr yields the
            // whole name.
            if (child.substr(0, child.find('[')) != "value")
                continue;
            std::string entry;
            int value;
            s.restore(key + ".values." + child + ".name", &entry, "");
            s.restore(key + ".values." + child + ".value", &value, 0);
            entries.emplace_back(entry, value);
        }
    }
    boost::shared_ptr<Signal> signal;
    auto manager = dialog->getSignalManager();
    // The order matters: the manager is tested before it is used, and the last test catches a
    // lookup that reports success but leaves the pointer empty.
    if (!manager || !manager->getSignalByName(source, &signal) || !signal) {
        log.logf(Logger::LL_WARNING, "Couldn't create %s-%s, no such signal '%s'\n", className(kind), name.c_str(),
                 source.c_str());
        return dialog->showWarningDialog(std::string("Couldn't create ") + className(kind) + "-" + name +
                                         ", no such signal '" + source + "'.");
    }
    wxWindow* root = dialog->getRootPanel();
    ControlBase* control = nullptr;
    switch (kind) {
    case Kind::Toggle: control = new ToggleControl(root, *sizer, name, source, signal, manager, on, off); break;
    case Kind::Slider: {
        int lower, upper, dimension;
        bool horizontal;
        // Missing limits fall back to those of the signal, so a signal range of 0 to 9.7 gives a
        // slider from 0 to 9.
        s.restore(key + ".lower_limit", &lower, truncated(signal->getMinLimit()));
        s.restore(key + ".upper_limit", &upper, truncated(signal->getMaxLimit()));
        s.restore(key + ".orientation", &horizontal, true);
        s.restore(key + ".dimension", &dimension, 150);
        control = new SliderControl(root, *sizer, name, source, signal, manager, lower, upper,
                                    horizontal ? wxSL_HORIZONTAL : wxSL_VERTICAL, dimension);
        break;
    }
    case Kind::Button: control = new ButtonControl(root, *sizer, name, source, signal, manager); break;
    case Kind::ComboBox: control = new ComboBoxControl(root, *sizer, name, source, signal, manager, entries); break;
    }
    // The switch covers all four kinds, so control is set here. A control that failed to bind is
    // handed over too; it has merely hidden itself.
    dialog->addControl(control);
    return true;
}

} // namespace

bool ControlFactory::createToggleControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    return create(Kind::Toggle, dialog, key, s, sizer);
}

bool ControlFactory::createSliderControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    return create(Kind::Slider, dialog, key, s, sizer);
}

bool ControlFactory::createButtonControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    return create(Kind::Button, dialog, key, s, sizer);
}

bool ControlFactory::createComboBoxControl(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    return create(Kind::ComboBox, dialog, key, s, sizer);
}

} // namespace tarnix::suite::modules::signals
