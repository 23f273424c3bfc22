// The property schemas of the fifteen kinds: the order, labels, keys and
// types of each kind's properties, the values of a new item, and the two
// operations that fill a node's store from them (creating and restoring).
//
// A key that a restored element lacks takes the value of a new item of the
// kind, so that a layout written elsewhere passes through the editor with the
// values the dashboard reads; the chart, which no command creates, has only
// the defaults of the types. The keys that the dashboard reads as real
// numbers (step_size, tickValDivider, the value of a value display's named
// entries) are held as reals.
#include <vector>

#include "suite/signals/layouter/TreeEntry.h"

namespace tarnix::suite::modules::signals {

namespace {

using Type = TreeEntry::PropertyType;

// The rows of the table fill the fields by position, so a new field belongs at the end unless
// every row is changed. The value is text whatever the type: createKind converts it, while
// restoreKind hands it on as the fallback for a key the element lacks.
struct Property {
    const char* key;
    const char* label;
    // Only restoreKind uses it: the font size of a display is labelled "Font size (pt)" on a new
    // item and "Font size" on a restored one.
    const char* restoredLabel; // null: the same
    Type type;
    // In a creatable kind an Integer, Position or Double needs a number here: createKind turns
    // null into an empty text, on which std::stoi and std::stod throw. The null values stand in
    // chart_display, which createKind refuses.
    const char* value; // of a new item; null: the type's default
};

// A column of a kind's list. Unlike a property it carries no value, since the values belong to the
// entries.
struct Column {
    const char* key;
    const char* label;
    const char* restoredLabel;
    Type type;
    // Filled for a column that is itself a list. columnsOf goes one level down, so a sub within a
    // sub would be ignored. A vector of the type still being defined is allowed since C++17.
    std::vector<Column> sub;
};

// The schema of one kind. createKind and restoreKind walk it in the same order, signal, name,
// properties, list, so that a new and a restored node get their properties in the same sequence.
struct Kind {
    const char* tag;
    // Checked by createKind alone. A kind with false here can still be restored, which is how a
    // chart in a layout gets its properties.
    bool creatable;
    // Puts the key source[0].name ahead of the name. The chart has false because its signals sit
    // in the nested source column of its list.
    bool signal;
    std::vector<Property> properties; // after the signal and the name
    // This alone decides whether a list is made; with null here the columns are not looked at.
    const char* listKey; // null: no list
    std::vector<Column> columns;
};

// The table is built at the first call and lives to the end of the program, so the pointers that
// findKind returns into it stay valid.
const std::vector<Kind>& kinds()
{
    using T = TreeEntry;
    // The order of the properties is the order in which a node receives them. A boolean is true
    // only for the exact text "true".
    static const std::vector<Kind> table = {
        {"row",
         true,
         false,
         {{"orientation", "Align vertical", nullptr, T::Boolean, "false"},
          {"border", "Border wide", nullptr, T::Integer, "5"}},
         nullptr,
         {}},
        {"spacer_display",
         true,
         false,
         {{"width", "Width", nullptr, T::Integer, "0"}, {"height", "Height", nullptr, T::Integer, "0"}},
         nullptr,
         {}},
        {"static_bitmap",
         true,
         false,
         {{"bitmap_path", "Bitmap path", nullptr, T::File, ""},
          {"width", "Width", nullptr, T::Integer, "64"},
          {"height", "Height", nullptr, T::Integer, "64"}},
         nullptr,
         {}},
        {"static_value",
         true,
         false,
         {{"value", "Value", nullptr, T::String, "Unnamed"}, {"font_size", "Font size", nullptr, T::Integer, "6"}},
         nullptr,
         {}},
        {"multiline_display",
         true,
         false,
         {{"value", "Value", nullptr, T::Richtext, ""},
          {"width", "Width", nullptr, T::Integer, "300"},
          {"height", "Height", nullptr, T::Integer, "200"}},
         nullptr,
         {}},
        {"display",
         true,
         true,
         {{"font_size", "Font size (pt)", "Font size", T::Integer, "6"}},
         "enum.entry",
         {{"name", "Name of entry", nullptr, T::String, {}}, {"value", "Value of name", nullptr, T::Double, {}}}},
        {"state_indicator",
         true,
         true,
         {{"show_value", "Show value", nullptr, T::Boolean, "false"},
          {"timeout_color", "Color on timeout", nullptr, T::Color, ""}},
         "states.state",
         {{"color", "State color", nullptr, T::Color, {}}, {"value", "Value of color", nullptr, T::Integer, {}}}},
        {"bitmap_state_indicator",
         true,
         true,
         {{"width", "Width", nullptr, T::Integer, "64"},
          {"height", "Height", nullptr, T::Integer, "64"},
          {"timeout_picture", "Timeout picture", nullptr, T::File, ""}},
         "states.state",
         {{"file", "File", nullptr, T::File, {}}, {"value", "Value", nullptr, T::Integer, {}}}},
        {"angular_meter",
         true,
         true,
         {{"radius", "Radius", nullptr, T::Integer, "100"},
          {"lower_limit", "Start Value", nullptr, T::Integer, "0"},
          {"upper_limit", "End Value", nullptr, T::Integer, "0"},
          {"angle_start", "Start Angle (degrees)", nullptr, T::Integer, "180"},
          {"angle_end", "End Angle (degrees)", nullptr, T::Integer, "0"},
          {"unit", "Unit", "SI Unit", T::String, ""},
          {"showtext", "Show Unit and Name", nullptr, T::Boolean, "false"},
          {"needle", "Needle color", nullptr, T::Color, ""},
          {"step_size", "Values per Tick", nullptr, T::Double, "100"},
          {"tickValDivider", "Tick value divider", nullptr, T::Double, "1"},
          {"hideTickVal", "Hide tick value", nullptr, T::Boolean, "false"},
          {"clockwise", "Count clockwise", nullptr, T::Boolean, "true"}},
         "sections.section",
         {{"color", "Section color", nullptr, T::Color, {}},
          {"start", "Section start", nullptr, T::Integer, {}},
          {"stop", "Section end", "Section stop", T::Integer, {}}}},
        {"level_meter",
         true,
         true,
         {{"unit", "SI Unit", nullptr, T::String, ""},
          {"upper_limit", "Upper Limit", nullptr, T::Integer, "0"},
          {"lower_limit", "Lower Limit", nullptr, T::Integer, "0"},
          {"position", "Position of Text", nullptr, T::Position, "1"},
          {"width", "Overall width", nullptr, T::Integer, "50"},
          {"height", "Overall height", nullptr, T::Integer, "160"},
          {"ticks", "Number of Separations", nullptr, T::Integer, "5"},
          {"showtext", "Show Unit and Name", nullptr, T::Boolean, "true"},
          {"drawborder", "Draw the border", nullptr, T::Boolean, "true"},
          {"fillorientation", "Invert fill direction", "Invert fill orientation", T::Boolean, "false"},
          {"vertical", "Draw Bar vertical", "Draw bar vertical", T::Boolean, "true"},
          {"bordercolor", "Decoration color", nullptr, T::Color, "blue"},
          {"background", "Background color", nullptr, T::Color, ""},
          // The dashboard's bar colour: left empty, the colour field would
          // give the bar its own light grey, the background's.
          {"foreground", "Foreground color", nullptr, T::Color, "blue"}},
         "areas.area",
         {{"color", "Area color", nullptr, T::Color, {}},
          {"start", "Area start", nullptr, T::Integer, {}},
          {"stop", "Area end", "Area stop", T::Integer, {}}}},
        {"chart_display",
         false,
         false,
         {{"height", "Height", nullptr, T::Integer, nullptr},
          {"width", "Width", nullptr, T::Integer, nullptr},
          {"scale_padding", "Scale padding", nullptr, T::Integer, nullptr},
          {"time_step", "Time step", nullptr, T::Integer, nullptr},
          {"step_cnt", "Step count", nullptr, T::Integer, nullptr}},
         "scale",
         {{"start", "Scale start", nullptr, T::Integer, {}},
          {"end", "Scale end", nullptr, T::Integer, {}},
          {"step", "Scale step", nullptr, T::Integer, {}},
          {"drawGrid", "Draw grid", nullptr, T::Boolean, {}},
          {"drawBase", "Draw base", nullptr, T::Boolean, {}},
          {"source",
           "Sources",
           nullptr,
           T::Enumeration,
           {{"name", "Signal", nullptr, T::Signal, {}},
            {"color", "Signal color", nullptr, T::Color, {}},
            {"showLine", "Show line", nullptr, T::Boolean, {}}}}}},
        {"slider_control",
         true,
         true,
         {{"lower_limit", "Lower Limit", nullptr, T::Integer, "0"},
          {"upper_limit", "Upper Limit", nullptr, T::Integer, "0"},
          {"dimension", "Dimension (px)", nullptr, T::Integer, "150"},
          {"orientation", "Orientation: horizontal", nullptr, T::Boolean, "true"}},
         nullptr,
         {}},
        {"toggle_control",
         true,
         true,
         {{"on", "On value", nullptr, T::Integer, "0"}, {"off", "Off value", nullptr, T::Integer, "0"}},
         nullptr,
         {}},
        {"button_control", true, true, {}, nullptr, {}},
        {"combobox_control",
         true,
         true,
         {},
         "values.value",
         {{"name", "Name", nullptr, T::String, {}}, {"value", "Value", nullptr, T::Integer, {}}}},
    };
    return table;
}

// Compares exactly, case included, and takes the first match. An unknown or empty tag gives null,
// which both callers turn into false before they touch the node.
const Kind* findKind(const std::string& tag)
{
    for (const Kind& kind : kinds())
        if (tag == kind.tag)
            return &kind;
    return nullptr;
}

// Turns the columns of the table into the form the list functions of the node take. For the last
// column of angular_meter the label is "Section stop" with restored set and "Section end" without;
// a column that has no restored label keeps its one label in both cases.
std::vector<EnumerationAttribute> columnsOf(const std::vector<Column>& columns, bool restored)
{
    std::vector<EnumerationAttribute> out;
    for (const Column& c : columns) {
        EnumerationAttribute column(c.key, restored && c.restoredLabel ? c.restoredLabel : c.label, c.type);
        // For the chart's source column this adds name, color and showLine; for a column with an
        // empty sub it does nothing.
        for (const Column& s : c.sub)
            column.addAttribute(s.key, restored && s.restoredLabel ? s.restoredLabel : s.label, s.type);
        // Pushed last, so that the copy in the result has the sub columns too.
        out.push_back(column);
    }
    return out;
}

} // namespace

// Gives the node the schema and the values of a new item. An unknown tag or one that is not
// creatable is refused first, so a false result leaves the node as it was. Properties the node
// already has are not cleared here.
bool TreeEntry::createKind(const std::string& tag)
{
    const Kind* kind = findKind(tag);
    if (!kind || !kind->creatable)
        return false;
    // The same text is the fallback in restoreKind; change both together, or new items and
    // restored ones without a signal will differ.
    if (kind->signal)
        addSignal("source[0].name", "Signal", "Empty:Empty", Signal);
    addAttribute("name", "Name", std::string("Unnamed"), String);
    // restoreKind looks the schema up by m_TagName, so it must hold the table's spelling. m_Name
    // repeats the value of the name property added above.
    m_TagName = kind->tag;
    m_Name = "Unnamed";
    for (const Property& p : kind->properties) {
        const std::string value = p.value ? p.value : "";
        // Each value is added in its own type: for a row, "5" becomes the integer 5 and "false" a
        // boolean.
        switch (p.type) {
        case Boolean: addAttribute(p.key, p.label, value == "true", p.type); break;
        case Integer:
        // A position is held as the integer of a PositionCtrl button, 0 to 8; the level meter's 1
        // is the middle of the bottom row.
        case Position: addAttribute(p.key, p.label, std::stoi(value), p.type); break;
        // std::stod follows the decimal point of the current C locale. The values in the table,
        // 100 and 1, have none and so read the same everywhere.
        case Double: addAttribute(p.key, p.label, std::stod(value), p.type); break;
        // Colours, files, strings and rich text stay text, an empty one included.
        default: addAttribute(p.key, p.label, value, p.type); break;
        }
    }
    if (kind->listKey)
        addEnumeration(kind->listKey, columnsOf(kind->columns, false));
    return true;
}

// Reads m_TagName and m_Name, so the caller must have set both before. The creatable flag is not
// asked. For a tag outside the table it returns false with no property added.
bool TreeEntry::restoreKind(const std::string& key, tarnix::serializer::Serializer& layout)
{
    const Kind* kind = findKind(m_TagName);
    if (!kind)
        return false;
    if (kind->signal)
        restoreAttribute(key, layout, "source[0].name", "Signal", Signal, "Empty:Empty");
    addAttribute("name", "Name", m_Name, String);
    // A slider_control without a dimension gets "150" as its fallback; the chart's properties pass
    // null.
    for (const Property& p : kind->properties)
        restoreAttribute(key, layout, p.key, p.restoredLabel ? p.restoredLabel : p.label, p.type, p.value);
    if (kind->listKey)
        restoreEnumeration(key, layout, kind->listKey, columnsOf(kind->columns, true));
    return true;
}

// These methods drop the result of createKind, so a tag missing from the table would leave the
// node without properties and without a message. Method and tag differ in places: newValueDisplay
// makes a display, newBitmapDisplay a bitmap_state_indicator and newStaticBitmapDisplay a
// static_bitmap.
void TreeEntry::newRow() { createKind("row"); }
void TreeEntry::newSpacerDisplay() { createKind("spacer_display"); }
void TreeEntry::newStaticBitmapDisplay() { createKind("static_bitmap"); }
void TreeEntry::newStaticValueDisplay() { createKind("static_value"); }
void TreeEntry::newMultilineValueDisplay() { createKind("multiline_display"); }
void TreeEntry::newAngularMeterDisplay() { createKind("angular_meter"); }
void TreeEntry::newSliderControl() { createKind("slider_control"); }
void TreeEntry::newValueDisplay() { createKind("display"); }
void TreeEntry::newToggleControl() { createKind("toggle_control"); }
void TreeEntry::newButtonControl() { createKind("button_control"); }
void TreeEntry::newStateDisplay() { createKind("state_indicator"); }
void TreeEntry::newLevelMeterDisplay() { createKind("level_meter"); }
void TreeEntry::newComboBoxControl() { createKind("combobox_control"); }
void TreeEntry::newBitmapDisplay() { createKind("bitmap_state_indicator"); }

} // namespace tarnix::suite::modules::signals
