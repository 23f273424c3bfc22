#pragma once
// One node of the layout editor's tree, a row or a widget: its kind, its name
// and a private attribute store (a Serializer with the root "store") that
// holds each property's label, value text and type in schema order. The
// schemas of the fifteen kinds live in LayoutKinds.cpp.
//
// Store layout: a plain property NAME is NAME.label / NAME.value / NAME.type;
// the signal is source.name (its key in the layout) / label / value / type;
// the list is enumeration.name (its key in the layout) / type, the columns
// enumeration.attributes.COL.label / type (a nested list below
// COL.enumeration), and the cells enumeration.values[I].COL.value (a nested
// list's cell holds "..." and its entries COL.enumeration.values[J].SUB.value).

#include <wx/treebase.h>

#include <string>
#include <utility>
#include <vector>

#include "logging/Logger.h"
#include "serializer/Serializer.h"

class wxPanel;

namespace tarnix::suite::modules::signals {

class SignalLayouter_dialog;
class EnumerationAttribute;

class TreeEntry : public tarnix::serializer::ISerializable, public wxTreeItemData, public tarnix::logging::Logger {
public:
    enum PropertyType {
        Boolean = 0,
        Integer = 1,
        Double = 2,
        Color = 3,
        String = 4,
        Signal = 5,
        Enumeration = 6,
        File = 7,
        Richtext = 8,
        Position = 9,
    };

    // Rows and widgets under one element, and list entries under one list,
    // beyond these are not read (a hostile file cannot make a restore run for
    // hours); each cut is logged.
    static constexpr unsigned kMaxListEntries = 4096;

    explicit TreeEntry(SignalLayouter_dialog* dialog);

    // Writes every property under key, then what the node carried unread.
    void serialize(std::string key, tarnix::serializer::Serializer& layout) override;
    // Sets kind and name from the element at key and reads its kind's schema.
    void deserialize(std::string key, tarnix::serializer::Serializer& layout) override;
    ~TreeEntry() override;

    std::string getTagName() const { return m_TagName; }
    std::string getName() const { return m_Name; }

    void addAttribute(std::string name, std::string label, std::string value, PropertyType type);
    void addAttribute(std::string name, std::string label, bool value, PropertyType type);
    void addAttribute(std::string name, std::string label, int value, PropertyType type);
    void addAttribute(std::string name, std::string label, double value, PropertyType type);
    void addSignal(std::string name, std::string label, std::string value, PropertyType type);
    void addEnumeration(std::string name, std::vector<EnumerationAttribute> columns);

    // Reads KEY.NAME by its type; an absent or unreadable value gives the
    // fallback text when one is given (the kind's creation value), otherwise
    // false, 0 or the empty text.
    void restoreAttribute(std::string key, tarnix::serializer::Serializer& layout, std::string name, std::string label,
                          PropertyType type, const char* fallback = nullptr);
    void restoreEnumeration(std::string key, tarnix::serializer::Serializer& layout, std::string name,
                            std::vector<EnumerationAttribute> columns);
    void restoreEnumerationAttributes(std::string storeKey, const std::vector<EnumerationAttribute>& columns);
    void restoreEnumerationValues(std::string key, tarnix::serializer::Serializer& layout, std::string name,
                                  const std::vector<EnumerationAttribute>& columns, std::string storeKey);
    void storeEnumeration(std::string layoutKey, std::string storeKey, tarnix::serializer::Serializer& layout);

    // The creation operations of the kinds (LayoutKinds.cpp).
    void newRow();
    void newSpacerDisplay();
    void newStaticBitmapDisplay();
    void newStaticValueDisplay();
    void newMultilineValueDisplay();
    void newAngularMeterDisplay();
    void newSliderControl();
    void newValueDisplay();
    void newToggleControl();
    void newButtonControl();
    void newStateDisplay();
    void newLevelMeterDisplay();
    void newComboBoxControl();
    void newBitmapDisplay();

    // The property panel (PropertyPanel.cpp): one labelled editor per
    // attribute, each named by its entry ("name[0]"); saving finds them
    // again by name inside panel and writes them into the store, then takes
    // the name; setSignalValues offers the chosen signal's limits, unit and
    // name to the fields of those names.
    void buildPropertiesPanel(wxPanel* panel);
    void savePropertiesPanel(wxPanel* panel);
    void setSignalValues(std::string signal, wxPanel* panel);

    // The attribute store, for the property panel and the list editor.
    tarnix::serializer::Serializer& getStore() { return m_Serializer; }

private:
    // NAME.label, NAME.value in the store's text form of T, NAME.type.
    template <class T>
    void storeAttribute(const std::string& name, const std::string& label, const T& value, PropertyType type);
    // Fills the store with the schema of a kind: with its creation values, or
    // read from the element at key. False for a kind that has no schema.
    bool createKind(const std::string& kind);
    bool restoreKind(const std::string& key, tarnix::serializer::Serializer& layout);
    // Notes the attributes and child elements of the element at key that the
    // schema does not read, so that serialize writes them back unchanged.
    void carryForeign(const std::string& key, tarnix::serializer::Serializer& layout);

    tarnix::serializer::Serializer m_Serializer;
    SignalLayouter_dialog* m_Dialog;
    std::string m_TagName;
    std::string m_Name;
    std::vector<std::pair<std::string, std::string>> m_ForeignAttributes;
    tarnix::serializer::Serializer m_ForeignElements;
};

// The description of one column of a list property; a column of type
// Enumeration holds the sub-columns of its nested list.
class EnumerationAttribute {
public:
    EnumerationAttribute(std::string name, std::string label, TreeEntry::PropertyType type)
        : m_Name(std::move(name)), m_Label(std::move(label)), m_Type(type)
    { }

    std::string getName() const { return m_Name; }
    std::string getLabel() const { return m_Label; }
    TreeEntry::PropertyType getType() const { return m_Type; }
    std::vector<EnumerationAttribute> getEnumeration() const { return m_Enumeration; }
    // Appends a sub-column; only a column of type Enumeration takes one.
    bool addAttribute(std::string name, std::string label, TreeEntry::PropertyType type);

private:
    std::string m_Name;
    std::string m_Label;
    TreeEntry::PropertyType m_Type;
    std::vector<EnumerationAttribute> m_Enumeration;
};

} // namespace tarnix::suite::modules::signals
