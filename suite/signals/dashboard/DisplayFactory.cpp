#include "DisplayFactory.h"

#include <wx/sizer.h>

#include <memory>

#include "Displays.h"
#include "SignalsDialog.h"
#include "serializer/Serializer.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

using tarnix::serializer::Serializer;
using tarnix::signals::Signal;

namespace {

std::string readString(Serializer& s, const std::string& key, const std::string& fallback = "")
{
    std::string value;
    s.restore(key, &value, fallback);
    return value;
}

int readInt(Serializer& s, const std::string& key, int fallback)
{
    int value;
    s.restore(key, &value, fallback);
    return value;
}

double readDouble(Serializer& s, const std::string& key, double fallback)
{
    double value;
    s.restore(key, &value, fallback);
    return value;
}

bool readBool(Serializer& s, const std::string& key, bool fallback)
{
    bool value;
    s.restore(key, &value, fallback);
    return value;
}

int entries(Serializer& s, const std::string& list)
{
    return std::max(0, static_cast<int>(s.count(list)));
}

std::string entry(const std::string& list, int i, const char* suffix)
{
    return list + "[" + std::to_string(i) + "]" + suffix;
}

// Steps 1 to 4 of binding a display: the signal, or null with the result to
// return (the kind's log line and warning when the signal is unknown).
boost::shared_ptr<Signal> bindSignal(SignalsDialog* dialog, const std::string& key, Serializer& s, const char* kind,
                               bool* result)
{
    tarnix::logging::Logger log("DisplayFactory");
    const std::string name = readString(s, key + ".name");
    const std::string source = readString(s, key + ".source.name");
    *result = true;
    if (source.empty()) {
        log.logf(tarnix::logging::Logger::LL_WARNING, "Signal name is empty.\n");
        return {};
    }
    boost::shared_ptr<Signal> signal;
    auto manager = dialog->getSignalManager();
    if (manager && manager->getSignalByName(source, &signal) && signal)
        return signal;
    log.logf(tarnix::logging::Logger::LL_WARNING, "Couldn't create %s-%s, no such signal '%s'.\n", kind, name.c_str(), source.c_str());
    *result = dialog->showWarningDialog(std::string("Couldn't create ") + kind + "-" + name + ", no such signal '" +
                                        source + "'.");
    return {};
}

} // namespace

bool DisplayFactory::createStateDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const bool showValue = readBool(s, key + ".show_value", false);
    const std::string timeout = readString(s, key + ".timeout_color");
    bool result;
    auto signal = bindSignal(dialog, key, s, "StateDisplay", &result);
    if (!signal)
        return result;
    auto* display = new StateDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler());
    display->SetShowVal(showValue);
    if (!timeout.empty())
        display->AddTimeoutColour(wxString::FromUTF8(timeout));
    const std::string list = key + ".states.state";
    for (int i = 0, n = entries(s, list); i < n; ++i)
        display->AddState(wxString::FromUTF8(readString(s, entry(list, i, ".color"), "LIGHT_GRAY")).Upper(),
                          readInt(s, entry(list, i, ".value"), 0));
    dialog->addDisplay(display);
    return true;
}

bool DisplayFactory::createValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const int fontSize = readInt(s, key + ".font_size", 6);
    const std::string colour = readString(s, key + ".section.color");
    const double start = readDouble(s, key + ".section.start", 0.0);
    const double stop = readDouble(s, key + ".section.stop", 0.0);
    bool result;
    auto signal = bindSignal(dialog, key, s, "ValueDisplay", &result);
    if (!signal)
        return result;
    auto* display = new ValueDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler(),
                                     fontSize, "", 0.0, 0.0);
    display->addSection(colour, start, stop);
    const std::string list = key + ".enum.entry";
    for (int i = 0, n = entries(s, list); i < n; ++i)
        display->AddEntry(wxString::FromUTF8(readString(s, entry(list, i, ".name"))),
                          readDouble(s, entry(list, i, ".value"), 0.0));
    dialog->addDisplay(display);
    return true;
}

bool DisplayFactory::createSpacerDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const int width = readInt(s, key + ".width", 0);
    const int height = readInt(s, key + ".height", 0);
    dialog->adoptDisplay(std::make_unique<SpacerDisplay>(dialog->getRootPanel(), *sizer, name, width, height));
    return true;
}

bool DisplayFactory::createMultilineValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s,
                                                 wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const std::string value = readString(s, key + ".value");
    const int width = readInt(s, key + ".width", 300);
    const int height = readInt(s, key + ".height", 200);
    dialog->addDisplay(new MultilineValueDisplay(dialog->getRootPanel(), *sizer, name, value, wxSize(width, height)));
    return true;
}

bool DisplayFactory::createStaticValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const std::string value = readString(s, key + ".value");
    const int fontSize = readInt(s, key + ".font_size", 6);
    dialog->addDisplay(new StaticValueDisplay(dialog->getRootPanel(), *sizer, name, value, fontSize));
    return true;
}

} // namespace tarnix::suite::modules::signals
