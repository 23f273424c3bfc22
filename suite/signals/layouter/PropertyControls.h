#pragma once
// The editors of the plain property types: each is one toolkit control that
// can read its value from a key of an attribute store when it is created,
// show a value given as text, report it as text and write it back at a key
// in the type's store form. The property panel builds them with the item's
// store; the list editor's row dialog builds them without one and uses only
// the text operations.

#include <wx/checkbox.h>
#include <wx/clrpicker.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <string>

#include "serializer/Serializer.h"

class wxRadioButton;

namespace tarnix::suite::modules::signals {

// The text rules of the controls, without a window.
namespace propertytext {
// Leading white space, an optional sign and the decimal digits that follow;
// no digits give 0, numbers beyond 32 bits the nearest 32-bit value.
int parseInteger(const std::string& text);
// The longest leading real number (white space skipped, "." the decimal
// separator whatever the program's locale); none gives 0.
double parseDouble(const std::string& text);
// "%f": six decimals, in the C locale.
std::string formatDouble(double value);
// "RGB(r, g, b)" or "rgb(r, g, b)" (components clipped to 0..255), "#rrggbb"
// or a name of the toolkit's colour database; false (colour untouched) for
// any other text.
bool parseColour(const std::string& text, wxColour* colour);
// "rgb(r, g, b)".
std::string formatColour(const wxColour& colour);
} // namespace propertytext

class BooleanCheckBox : public wxCheckBox {
public:
    BooleanCheckBox(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos, const wxSize& size,
                    long style, const wxValidator& validator, const wxString& name,
                    tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

class IntegerTextCtrl : public wxTextCtrl {
public:
    IntegerTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                    long style, const wxValidator& validator, const wxString& name,
                    tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

class DoubleTextCtrl : public wxTextCtrl {
public:
    DoubleTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                   long style, const wxValidator& validator, const wxString& name,
                   tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

class StringTextCtrl : public wxTextCtrl {
public:
    StringTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                   long style, const wxValidator& validator, const wxString& name,
                   tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

class ColorColourPickerCtrl : public wxColourPickerCtrl {
public:
    ColorColourPickerCtrl(wxWindow* parent, wxWindowID id, const wxColour& colour, const wxPoint& pos,
                          const wxSize& size, long style, const wxValidator& validator, const wxString& name,
                          tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

// A choice among the signal texts: a text selects the first entry that equals
// it in any letter case; a text that matches none keeps the selection.
class SignalComboBox : public wxComboBox {
public:
    SignalComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                   const wxArrayString& choices, long style, const wxValidator& validator, const wxString& name,
                   tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    // The selected entry as the list spells it; empty when none is selected.
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

class FileSelectorCtrl : public wxFilePickerCtrl {
public:
    FileSelectorCtrl(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& path,
                     tarnix::serializer::Serializer* store, std::string key);
    void setNewValue(std::string text);
    std::string getCurrentValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);
};

// Nine radio buttons in a three-by-three grid; a position is 3 * row + column,
// the row counted from the bottom and the column from the left (4 the
// centre). The first button, top left, is 6.
class PositionCtrl : public wxPanel {
public:
    PositionCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                 const wxString& name, tarnix::serializer::Serializer* store, std::string key);
    // Selects the button of value 0 to 8; any other value changes no button.
    void SetPosValue(int value);
    int GetPosValue();
    void saveValue(tarnix::serializer::Serializer& store, std::string key);

private:
    int m_LastValue = 9;
    wxRadioButton* m_Buttons[9] = {};
};

} // namespace tarnix::suite::modules::signals
