/*
 * Converts property values to and from text and provides an editing control for each kind of
 * value. A control given a store reads its key once, in the constructor; edits then stay in the
 * control until saveValue writes them under the key passed to that call. Most controls also
 * exchange their value as UTF-8 text through setNewValue and getCurrentValue, while PositionCtrl
 * works with an integer. The number and colour controls rely on the propertytext functions, so
 * that what they show can be read back.
 */
#include "suite/signals/layouter/PropertyControls.h"

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace tarnix::suite::modules::signals {

using tarnix::serializer::Serializer;

namespace propertytext {

// Reads the leading number and ignores the rest: "12px" gives 12, and an empty text or one without
// digits gives 0. Values beyond the range of int are held at its ends, so "3000000000" gives
// 2147483647.
int parseInteger(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Reads with a decimal point whatever the locale of the program, so that it matches formatDouble:
// "2.5" is 2.5 everywhere, while "2,5" stops at the comma and gives 2.
double parseDouble(const std::string& text)
{
    // Made at the first call and kept for the life of the program, so it is never freed.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return strtod_l(text.c_str(), nullptr, c);
}

// Writes six decimals with a point in every locale: 0.1 becomes "0.100000". Digits beyond the
// sixth are rounded away.
std::string formatDouble(double value)
{
    // The largest double needs 309 digits, and sign, point and six decimals bring it to 317
    // characters, so 400 is enough.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    // std::to_chars writes no terminating zero, so the string is built from the range up to
    // result.ptr.
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

// Accepts rgb(r, g, b), #RRGGBB and the colour names known to wxWidgets. On false the colour
// passed in is unchanged, which ColorColourPickerCtrl relies on to keep its present colour.
bool parseColour(const std::string& text, wxColour* colour)
{
    // A text that starts with rgb is settled in this branch and is not tried as a name afterwards.
    if (text.rfind("RGB", 0) == 0 || text.rfind("rgb", 0) == 0) {
        int r = 0, g = 0, b = 0;
        // The spaces in the pattern also match none, so "rgb(1,2,3)" is read too. The count of 3
        // is reached at the last number, before the closing bracket is compared.
        if (std::sscanf(text.c_str() + 3, "(%d, %d, %d)", &r, &g, &b) != 3)
            return false;
        // Out of range parts are pulled to the nearest end: (300, -5, 10) becomes 255, 0, 10.
        const auto clip = [](int v) { return (unsigned char)std::clamp(v, 0, 255); };
        colour->Set(clip(r), clip(g), clip(b));
        return true;
    }
    if (text.size() == 7 && text[0] == '#') {
        // Checked beforehand because strtoul would stop at the first wrong character and still
        // return a number.
        if (!std::all_of(text.begin() + 1, text.end(), [](char ch) { return std::isxdigit((unsigned char)ch); }))
            return false;
        const unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
        // The casts keep the low eight bits of each shift: "#1E90FF" gives 30, 144 and 255.
        colour->Set((unsigned char)(rgb >> 16), (unsigned char)(rgb >> 8), (unsigned char)rgb);
        return true;
    }
    if (text.empty())
        return false;
    // The colour database exists only once wxWidgets has been initialised. An unknown name comes
    // back as a colour that is not Ok.
    const wxColour named = wxTheColourDatabase->Find(wxString::FromUTF8(text));
    if (!named.IsOk())
        return false;
    *colour = named;
    return true;
}

// Gives the form that parseColour reads back. A colour that came in as "#1E90FF" or by name thus
// leaves as "rgb(30, 144, 255)" or its like; transparency is not kept.
std::string formatColour(const wxColour& colour)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgb(%d, %d, %d)", colour.Red(), colour.Green(), colour.Blue());
    return buffer;
}

} // namespace propertytext

namespace {

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

} // namespace

// ---- BooleanCheckBox --------------------------------------------------------

BooleanCheckBox::BooleanCheckBox(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                 const wxSize& size, long style, const wxValidator& validator, const wxString& name,
                                 Serializer* store, std::string key)
    : wxCheckBox(parent, id, label, pos, size, style, validator, name)
{
    // Without a store the box keeps its initial state; with one, a missing key counts as false.
    if (store) {
        bool value = false;
        store->restore(key, &value, false);
        SetValue(value);
    }
}

// Only the exact text "true" ticks the box; "True" or "1" clears it.
void BooleanCheckBox::setNewValue(std::string text) { SetValue(text == "true"); }

std::string BooleanCheckBox::getCurrentValue() { return GetValue() ? "true" : "false"; }

// Stores a boolean, not the text that getCurrentValue returns.
void BooleanCheckBox::saveValue(Serializer& store, std::string key) { store.store(key, GetValue()); }

// ---- IntegerTextCtrl --------------------------------------------------------

IntegerTextCtrl::IntegerTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                                 const wxSize& size, long style, const wxValidator& validator, const wxString& name,
                                 Serializer* store, std::string key)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name)
{
    // A store overrides the value argument. ChangeValue is used because, unlike SetValue, it sends
    // no text event, so filling the field does not look like an edit.
    if (store) {
        int stored = 0;
        store->restore(key, &stored, 0);
        ChangeValue(std::to_string(stored));
    }
}

// The text is taken unchecked; it becomes a number only in saveValue.
void IntegerTextCtrl::setNewValue(std::string text) { ChangeValue(wxString::FromUTF8(text)); }

std::string IntegerTextCtrl::getCurrentValue() { return utf8(GetValue()); }

// What is saved can differ from what the field shows: "12px" is stored as 12 and an empty field as
// 0.
void IntegerTextCtrl::saveValue(Serializer& store, std::string key)
{
    store.store(key, propertytext::parseInteger(getCurrentValue()));
}

// ---- DoubleTextCtrl ---------------------------------------------------------

DoubleTextCtrl::DoubleTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator, const wxString& name,
                               Serializer* store, std::string key)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name)
{
    // The field shows six decimals, and saveValue reads the field, so a stored 0.12345678 is
    // written back as 0.123457.
    if (store) {
        double stored = 0.0;
        store->restore(key, &stored, 0.0);
        ChangeValue(propertytext::formatDouble(stored));
    }
}

void DoubleTextCtrl::setNewValue(std::string text) { ChangeValue(wxString::FromUTF8(text)); }

std::string DoubleTextCtrl::getCurrentValue() { return utf8(GetValue()); }

// Stores a real number; an empty field gives 0.
void DoubleTextCtrl::saveValue(Serializer& store, std::string key)
{
    store.store(key, propertytext::parseDouble(getCurrentValue()));
}

// ---- StringTextCtrl ---------------------------------------------------------

StringTextCtrl::StringTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator, const wxString& name,
                               Serializer* store, std::string key)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name)
{
    if (store) {
        std::string stored;
        store->restore(key, &stored, "");
        ChangeValue(wxString::FromUTF8(stored));
    }
}

void StringTextCtrl::setNewValue(std::string text) { ChangeValue(wxString::FromUTF8(text)); }

std::string StringTextCtrl::getCurrentValue() { return utf8(GetValue()); }

void StringTextCtrl::saveValue(Serializer& store, std::string key) { store.store(key, getCurrentValue()); }

// ---- ColorColourPickerCtrl --------------------------------------------------

ColorColourPickerCtrl::ColorColourPickerCtrl(wxWindow* parent, wxWindowID id, const wxColour& colour,
                                             const wxPoint& pos, const wxSize& size, long style,
                                             const wxValidator& validator, const wxString& name, Serializer* store,
                                             std::string key)
    : wxColourPickerCtrl(parent, id, colour, pos, size, style, validator, name)
{
    // A missing key gives an empty text, which parseColour rejects, so the picker keeps the colour
    // passed to the constructor.
    if (store) {
        std::string stored;
        store->restore(key, &stored, "");
        setNewValue(stored);
    }
}

void ColorColourPickerCtrl::setNewValue(std::string text)
{
    // Starts from the present colour, and a text that cannot be read leaves the picker as it is.
    wxColour colour = GetColour();
    if (propertytext::parseColour(text, &colour))
        SetColour(colour);
}

std::string ColorColourPickerCtrl::getCurrentValue() { return propertytext::formatColour(GetColour()); }

void ColorColourPickerCtrl::saveValue(Serializer& store, std::string key) { store.store(key, getCurrentValue()); }

// ---- SignalComboBox ---------------------------------------------------------

SignalComboBox::SignalComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                               const wxSize& size, const wxArrayString& choices, long style,
                               const wxValidator& validator, const wxString& name, Serializer* store, std::string key)
    : wxComboBox(parent, id, value, pos, size, choices, style, validator, name)
{
    if (store) {
        std::string stored;
        store->restore(key, &stored, "");
        setNewValue(stored);
    }
}

// Selects the first choice that equals the text, ignoring case. A text that is not among the
// choices leaves the selection as it was.
void SignalComboBox::setNewValue(std::string text)
{
    const wxString wanted = wxString::FromUTF8(text);
    for (unsigned i = 0; i < GetCount(); ++i)
        if (GetString(i).IsSameAs(wanted, false)) {
            SetSelection(int(i));
            return;
        }
}

// Returns the selected choice in the spelling of the list, or an empty text when nothing is
// selected. saveValue therefore stores that spelling even if the text set before differed in case.
std::string SignalComboBox::getCurrentValue()
{
    const int selected = GetSelection();
    return selected == wxNOT_FOUND ? std::string() : utf8(GetString(unsigned(selected)));
}

void SignalComboBox::saveValue(Serializer& store, std::string key) { store.store(key, getCurrentValue()); }

// ---- FileSelectorCtrl -------------------------------------------------------

FileSelectorCtrl::FileSelectorCtrl(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& path,
                                   Serializer* store, std::string key)
    : wxFilePickerCtrl(parent, id, path, wxGetTranslation("Bitmap laden"),
                       wxGetTranslation("Alle Formate|*.bmp;*.BMP;*.ICO;*.ico;*.xpm;*.XPM;*.gif;*.GIF;*.jpg;*.JPG;"
                                        "*.JPEG;*.jpeg;*.png;*.PNG|Bitmap *.bmp|*.bmp;*.BMP|Icon *.ico|*.ico;*.ICO|"
                                        "X-Pixmap *.xpm|*.xpm;*.XPM|GIF-Bild *.gif|*.gif;*.GIF|JPEG-Bild *.jpg|"
                                        "*.jpg;*.jpeg;*.JPG;*.JPEG|PNG-Bild *.png|*.png;*.PNG"),
                       wxDefaultPosition, wxDefaultSize, 0x2402, wxDefaultValidator, name)
{
    // The static initialiser registers the image formats once, at the first selector made, and not
    // again for later ones. The comma expression only supplies a value to initialise with.
    static const bool handlers = (wxInitAllImageHandlers(), true);
    (void)handlers;
    // With a store the path argument is replaced, by an empty path if the key is missing.
    if (store) {
        std::string stored;
        store->restore(key, &stored, "");
        setNewValue(stored);
    }
}

void FileSelectorCtrl::setNewValue(std::string text) { SetPath(wxString::FromUTF8(text)); }

std::string FileSelectorCtrl::getCurrentValue() { return utf8(GetPath()); }

void FileSelectorCtrl::saveValue(Serializer& store, std::string key) { store.store(key, getCurrentValue()); }

// ---- PositionCtrl -----------------------------------------------------------

namespace {
// The value of the button created as the i-th (row by row from the top left).
int valueOfButton(int i) { return 3 * (2 - i / 3) + i % 3; }
} // namespace

// Nine radio buttons in a three by three grid stand for the values 0 to 8. They count from the
// bottom: the top row is 6, 7, 8, the middle row 3, 4, 5 and the bottom row 0, 1, 2.
PositionCtrl::PositionCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                           const wxString& name, Serializer* store, std::string key)
    : wxPanel(parent, id, pos, size, style, name)
{
    auto* grid = new wxGridSizer(3, 3, 5, 5);
    for (int i = 0; i < 9; ++i) {
        // wxRB_GROUP on the first button alone starts one group that the other eight join, so
        // choosing one clears the rest.
        m_Buttons[i] = new wxRadioButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                         i == 0 ? wxRB_GROUP : 0, wxDefaultValidator, "radioButton");
        // The grid fills row by row in the order of adding, on which valueOfButton depends.
        grid->Add(m_Buttons[i], 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0);
    }
    m_Buttons[0]->SetValue(true);
    int value = 0;
    if (store)
        store->restore(key, &value, 0);
    SetPosValue(value);
    SetSizer(grid);
}

void PositionCtrl::SetPosValue(int value)
{
    if (value == m_LastValue)
        return;
    m_LastValue = value;
    // The value 7 finds the button with index 1, in the middle of the top row. A value outside 0
    // to 8 matches no button and leaves the choice as it is.
    for (int i = 0; i < 9; ++i)
        if (valueOfButton(i) == value)
            m_Buttons[i]->SetValue(true);
}

// Reads the buttons themselves, so a click counts without any event handler.
int PositionCtrl::GetPosValue()
{
    for (int i = 0; i < 9; ++i)
        if (m_Buttons[i]->GetValue())
            return valueOfButton(i);
    // Reached when no button is set; 6 is the top left, the button the constructor sets first.
    return 6;
}

void PositionCtrl::saveValue(Serializer& store, std::string key) { store.store(key, GetPosValue()); }

} // namespace tarnix::suite::modules::signals
