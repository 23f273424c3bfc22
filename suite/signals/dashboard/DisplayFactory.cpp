/*
 * Reads the attributes of one layout element from the serializer, builds the matching widget under
 * the dialog's root panel, configures it and hands it to the dialog. Attributes are addressed by
 * the element's key plus a suffix, and repeated children by an index in brackets. Kinds tied to
 * one signal look it up through bindSignal before they create anything, so their early returns
 * leave nothing to clean up. The chart differs: its scales need the chart object, so it is created
 * before its signals are looked up and has to be discarded when none is found or the user stops
 * the build.
 */
#include "suite/signals/dashboard/DisplayFactory.h"

#include <wx/sizer.h>

#include <memory>

#include "suite/signals/dashboard/ChartDisplay.h"
#include "suite/signals/dashboard/DisplayGeometry.h"
#include "suite/signals/dashboard/Displays.h"
#include "suite/signals/dashboard/Meters.h"
#include "suite/signals/dashboard/PictureDisplays.h"
#include "suite/signals/dashboard/SignalsDialog.h"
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
    // restore has to write value on every path, since it starts uninitialised; the same holds for
    // the double and bool readers below.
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

// A negative count becomes 0, so the loops over the children simply do not run.
int entries(Serializer& s, const std::string& list) { return std::max(0, static_cast<int>(s.count(list))); }

// Builds the path of one child: entry("k.states.state", 2, ".color") gives
// "k.states.state[2].color". The result can serve as a list again, as the chart does to reach
// "k.scale[1].source[0].name".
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
    // A display without a source name is skipped with a log line only. No dialog is shown and the
    // result stays true, so the build goes on.
    if (source.empty()) {
        log.logf(tarnix::logging::Logger::LL_WARNING, "Signal name is empty.\n");
        return {};
    }
    boost::shared_ptr<Signal> signal;
    auto manager = dialog->getSignalManager();
    // A missing manager, a failed lookup and a null signal all count as an unknown signal and fall
    // through to the warning.
    if (manager && manager->getSignalByName(source, &signal) && signal)
        return signal;
    // The log line is written first, then the user is asked; the dialog's answer becomes the
    // result and so decides whether the rest of the layout is still built.
    log.logf(tarnix::logging::Logger::LL_WARNING, "Couldn't create %s-%s, no such signal '%s'.\n", kind, name.c_str(),
             source.c_str());
    *result = dialog->showWarningDialog(std::string("Couldn't create ") + kind + "-" + name + ", no such signal '" +
                                        source + "'.");
    return {};
}

// Sizes from the layout are held to the pixel limit; what is 0 or less stays
// as read (the displays give it their own meaning).
int pixels(int value) { return std::min(value, geometry::kMaxPixels); }

} // namespace

bool DisplayFactory::createStateDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const bool showValue = readBool(s, key + ".show_value", false);
    const std::string timeout = readString(s, key + ".timeout_color");
    bool result;
    auto signal = bindSignal(dialog, key, s, "StateDisplay", &result);
    // The null signal is what tells that binding failed. The result cannot be used for that test,
    // since it is true both on success and for a skipped display.
    if (!signal)
        return result;
    auto* display = new StateDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler());
    display->SetShowVal(showValue);
    // The timeout colour is optional: without a text for it the display is not given one.
    if (!timeout.empty())
        display->AddTimeoutColour(wxString::FromUTF8(timeout));
    const std::string list = key + ".states.state";
    // States are added in layout order. An entry without a colour falls back to LIGHT_GRAY and one
    // without a value to 0; the names are upper-cased before they are passed on.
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
    // The constructor's own section arguments are left blank, because the section read from the
    // layout is added right after through addSection.
    auto* display = new ValueDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler(), fontSize,
                                     "", 0.0, 0.0);
    // The section is added unconditionally, also when start and stop are both the default 0.0.
    display->addSection(colour, start, stop);
    const std::string list = key + ".enum.entry";
    // Each entry pairs a text with a number. The number is read as a double, unlike the int values
    // of the state displays.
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
    // The spacer is handed over as a unique_ptr, so adoptDisplay takes ownership; the other kinds
    // go to addDisplay as raw pointers. With no signal to bind, there is no path that returns
    // false.
    dialog->adoptDisplay(std::make_unique<SpacerDisplay>(dialog->getRootPanel(), *sizer, name, width, height));
    return true;
}

bool DisplayFactory::createMultilineValueDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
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

bool DisplayFactory::createLevelMeterDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const std::string unit = readString(s, key + ".unit");
    // Unlike pixels(), this raises negative sizes to 0 as well as capping large ones: a width of
    // -5 becomes 0.
    const int width = geometry::clampTo(readInt(s, key + ".width", 50), 0, geometry::kMaxPixels);
    const int height = geometry::clampTo(readInt(s, key + ".height", 160), 0, geometry::kMaxPixels);
    const std::string border = readString(s, key + ".bordercolor", "blue");
    const std::string background = readString(s, key + ".background", "light_grey");
    // The layout editor writes an empty bar colour for a new meter: a bar of
    // no colour would not show, so an empty text takes the default as well.
    std::string foreground = readString(s, key + ".foreground", "blue");
    if (foreground.empty())
        foreground = "blue";
    const int lower = readInt(s, key + ".lower_limit", 0);
    const int upper = readInt(s, key + ".upper_limit", 0);
    const int ticks = geometry::clampTo(readInt(s, key + ".ticks", 0), 0, geometry::kMaxTicks);
    const bool showText = readBool(s, key + ".showtext", false);
    const bool drawBorder = readBool(s, key + ".drawborder", true);
    // The flag behind this key means inverted when true, as it goes straight to
    // InvertFillOrientation.
    const bool inverted = readBool(s, key + ".fillorientation", false);
    const bool vertical = readBool(s, key + ".vertical", true);
    const int position = readInt(s, key + ".position", 0);
    bool result;
    auto signal = bindSignal(dialog, key, s, "LevelMeterDisplay", &result);
    if (!signal)
        return result;
    auto* display = new LevelMeterDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler());
    display->SetRange(lower, upper);
    display->SetValue(30.0);
    display->SetDrawCurrent(showText);
    display->InvertFillOrientation(inverted);
    display->ShowBorder(drawBorder);
    display->SetOrientation(vertical);
    display->SetTextPosition(position);
    display->SetTickCount(ticks);
    display->SetBorderCol(border);
    display->SetForegroundCol(foreground);
    display->SetBackgroundCol(background);
    display->SetDimensions(width, height);
    // The layout's unit wins and the signal's own unit fills in when the layout gives none. The
    // angular meter below prefers them the other way round.
    display->SetUnit(unit.empty() ? signal->getUnit() : unit);
    const std::string list = key + ".areas.area";
    // Areas carry start and stop as whole numbers, in the same units as the limits given to
    // SetRange.
    for (int i = 0, n = entries(s, list); i < n; ++i)
        display->AddArea(wxString::FromUTF8(readString(s, entry(list, i, ".color"), "LIGHT_GRAY")).Upper(),
                         readInt(s, entry(list, i, ".start"), 0), readInt(s, entry(list, i, ".stop"), 0));
    dialog->addDisplay(display);
    return true;
}

bool DisplayFactory::createAngularMeterDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const int lower = readInt(s, key + ".lower_limit", 0);
    const int upper = readInt(s, key + ".upper_limit", 0);
    const bool showText = readBool(s, key + ".showtext", true);
    // Twice the radius and the 15 pixels of the surface's margin within the pixel limit.
    const int radius = geometry::clampTo(readInt(s, key + ".radius", 0), 0, (geometry::kMaxPixels - 15) / 2);
    const int angleStart = readInt(s, key + ".angle_start", 0);
    const int angleEnd = readInt(s, key + ".angle_end", 0);
    const double stepSize = readDouble(s, key + ".step_size", 0.0);
    const double divider = readDouble(s, key + ".tickValDivider", 1.0);
    const bool clockwise = readBool(s, key + ".clockwise", false);
    const std::string unit = readString(s, key + ".unit");
    const bool hideTickValues = readBool(s, key + ".hideTickVal", false);
    const std::string needle = readString(s, key + ".needle", "LIGHT_GRAY");
    // This test has to come before bindSignal, which would treat an empty source as a skipped
    // display and return true.
    if (readString(s, key + ".source.name").empty()) {
        // This kind stops the build of the whole layout here.
        tarnix::logging::Logger("DisplayFactory").logf(tarnix::logging::Logger::LL_WARNING, "Signal name is empty.\n");
        return false;
    }
    bool result;
    auto signal = bindSignal(dialog, key, s, "AngularMeterDisplay", &result);
    if (!signal)
        return result;
    auto* display =
        new AngularMeterDisplay(dialog->getRootPanel(), *sizer, name, unit, signal, dialog->GetEventHandler(), radius,
                                angleStart, angleEnd, lower, upper, stepSize, divider, showText, clockwise);
    // The layout's unit is set here only when the signal has none of its own; the constructor was
    // given the layout's unit in either case.
    if (!unit.empty() && signal->getUnit().empty())
        display->SetUnit(unit);
    // All three sizes are the full diameter, so the surface is square: a radius of 100 asks for
    // 200 by 200 pixels.
    display->SetMinSize(2 * radius, 2 * radius);
    display->SetDefaultSize(2 * radius, 2 * radius);
    display->SetClientSize(2 * radius, 2 * radius);
    const std::string list = key + ".sections.section";
    for (int i = 0, n = entries(s, list); i < n; ++i)
        display->AddSector(wxString::FromUTF8(readString(s, entry(list, i, ".color"), "LIGHT_GRAY")).Upper(),
                           readInt(s, entry(list, i, ".start"), 0), readInt(s, entry(list, i, ".stop"), 0));
    display->HideTickValue(hideTickValues);
    // The meter starts at its lower limit, so it has a value inside its range before the signal
    // delivers one.
    display->SetValue(lower);
    // The needle colour is converted here and may also be an "RGB(r,g,b)" text, while the sectors
    // above are passed on as upper-cased text.
    display->SetNeedleColour(strcol2wxcol(needle));
    display->SetBorderColour(*wxWHITE);
    dialog->addDisplay(display);
    return true;
}

bool DisplayFactory::createBitmapDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    // The default of -1 passes through pixels() unchanged, so the display can tell a size that was
    // not given from a real one.
    const int width = pixels(readInt(s, key + ".width", -1));
    const int height = pixels(readInt(s, key + ".height", -1));
    const std::string timeout = readString(s, key + ".timeout_picture");
    bool result;
    auto signal = bindSignal(dialog, key, s, "StateDisplay", &result);
    if (!signal)
        return result;
    auto* display = new BitmapDisplay(dialog->getRootPanel(), *sizer, name, signal, dialog->GetEventHandler(),
                                      wxSize(width, height));
    // As with the state display's timeout colour, a timeout picture is registered only when the
    // layout names one.
    if (!timeout.empty())
        display->AddTimeoutImage(timeout);
    const std::string list = key + ".states.state";
    // The value comes first and the picture file second, the reverse of the argument order in
    // StateDisplay's AddState.
    for (int i = 0, n = entries(s, list); i < n; ++i)
        display->AddState(readInt(s, entry(list, i, ".value"), 0), readString(s, entry(list, i, ".file")));
    dialog->addDisplay(display);
    return true;
}

bool DisplayFactory::createStaticBitmapDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    const std::string name = readString(s, key + ".name");
    const std::string path = readString(s, key + ".bitmap_path");
    const int width = pixels(readInt(s, key + ".width", -1));
    const int height = pixels(readInt(s, key + ".height", -1));
    // No signal is involved, so nothing can fail to bind; the path is passed on without being
    // checked here.
    dialog->addDisplay(new StaticBitmapDisplay(dialog->getRootPanel(), *sizer, name, path, wxSize(width, height)));
    return true;
}

namespace {

// A chart that is not kept: out of its row first, then destroyed with its
// scales and series.
void discardChart(ChartDisplay* chart, wxSizer* sizer)
{
    // Detach takes the window out of the sizer without deleting it, so Destroy is still needed.
    // The caller must not use the pointer after this call.
    sizer->Detach(chart);
    chart->Destroy();
}

} // namespace

bool DisplayFactory::createChartDisplay(SignalsDialog* dialog, std::string key, Serializer& s, wxSizer* sizer)
{
    tarnix::logging::Logger log("DisplayFactory");
    const std::string name = readString(s, key + ".name");
    const int width = readInt(s, key + ".width", 0);
    const int height = readInt(s, key + ".height", 0);
    // Only the upper end is limited; a padding of 0 or less is passed to the chart as read.
    const int padding = std::min(readInt(s, key + ".scale_padding", 0), geometry::kMaxPixels);
    const int timeStep = readInt(s, key + ".time_step", 0);
    const int stepCnt = readInt(s, key + ".step_cnt", 0);
    // A chart without a size or a time axis cannot be drawn.
    if (width <= 0 || height <= 0 || timeStep <= 0 || stepCnt <= 0) {
        log.logf(tarnix::logging::Logger::LL_WARNING,
                 "Chart_Display-%s: width %d, height %d, time step %d and step count %d must be positive.\n",
                 name.c_str(), width, height, timeStep, stepCnt);
        // The faulty chart is left out, but true keeps the build going for the remaining elements.
        // Nothing has been created yet at this point.
        return true;
    }
    // The chart has to exist before its scales, since each ChartScale takes it in the constructor.
    // From here on, every exit must either hand the chart to the dialog or discard it.
    auto* chart = new ChartDisplay(dialog->getRootPanel(), *sizer, dialog->GetEventHandler(), name,
                                   std::min(width, geometry::kMaxPixels), std::min(height, geometry::kMaxPixels),
                                   padding, timeStep, std::min(stepCnt, geometry::kMaxSamples));
    const std::string scales = key + ".scale";
    int added = 0;
    for (int i = 0, n = entries(s, scales); i < n; ++i) {
        // The scale is held by a shared_ptr from the start because each ChartSignal created below
        // is given that pointer.
        auto scale = std::make_shared<ChartScale>(
            chart, readInt(s, entry(scales, i, ".start"), 0), readInt(s, entry(scales, i, ".end"), 0),
            readInt(s, entry(scales, i, ".step"), 0), readBool(s, entry(scales, i, ".drawGrid"), false),
            readBool(s, entry(scales, i, ".drawBase"), false));
        // Sources are numbered within their own scale, so this list path already contains the
        // scale's index.
        const std::string sources = entry(scales, i, ".source");
        for (int k = 0, m = entries(s, sources); k < m; ++k) {
            const std::string source = readString(s, entry(sources, k, ".name"));
            const std::string colour = readString(s, entry(sources, k, ".color"), "RED");
            const bool showLine = readBool(s, entry(sources, k, ".showLine"), true);
            boost::shared_ptr<Signal> signal;
            auto manager = dialog->getSignalManager();
            if (manager && manager->getSignalByName(source, &signal) && signal) {
                scale->addSignal(std::make_shared<ChartSignal>(scale, signal, source, colour, showLine));
                // A found signal skips the warning code below and moves on to the next source.
                continue;
            }
            log.logf(tarnix::logging::Logger::LL_WARNING,
                     "Couldn't create ChartDisplay-%s (Element), no such signal '%s'.\n", name.c_str(), source.c_str());
            // If the user chooses to go on, only this source is missing from the scale; the
            // sources already added stay and the loop continues.
            if (!dialog->showWarningDialog("Couldn't create ChartDisplay-" + name + " (Element), no such signal '" +
                                           source + "'.")) {
                // This reference to the scale, which was given the chart's address, is dropped
                // while the chart still exists. The scale has not been added to the chart yet, so
                // the chart does not release it for us.
                scale.reset();
                discardChart(chart, sizer);
                return false;
            }
        }
        // A scale whose sources were all unknown is dropped. With two scales of which one has a
        // valid signal, added ends at 1 and the chart is kept with that single scale.
        if (scale->getSignalCnt() > 0) {
            chart->AddScale(scale);
            ++added;
        }
    }
    // No usable scale is not a reason to stop the layout: the chart is removed from the row and
    // true is returned.
    if (added == 0) {
        log.logf(tarnix::logging::Logger::LL_WARNING, "Chart_Display-%s: No valid signals found.\n", name.c_str());
        discardChart(chart, sizer);
        return true;
    }
    // The dialog is told of the chart only now, so the discards above have no addDisplay to undo.
    dialog->addDisplay(chart);
    return true;
}

} // namespace tarnix::suite::modules::signals
