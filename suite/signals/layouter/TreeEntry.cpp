/*
 * Holds the properties of one layout element in a private Serializer, m_Serializer, where each
 * plain property has a label, a value and a type, while a signal sits under "source" and a list
 * under "enumeration". deserialize() fills this store for the element's kind, then carryForeign()
 * sets aside whatever the store does not cover. serialize() writes both parts back, so content the
 * editor does not know survives a load and save. The dialog runs the same pair to move or copy an
 * item.
 */
#include "suite/signals/layouter/TreeEntry.h"

#include <charconv>
#include <cstdlib>
#include <set>

#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "signals/Message.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

using tarnix::serializer::Serializer;

namespace {

std::string join(const std::string& key, const std::string& name) { return key.empty() ? name : key + "." + name; }

// "areas.area" -> "areas", "scale" -> "scale", "source[0].name" -> "source".
std::string firstPiece(const std::string& key)
{
    std::string piece = key.substr(0, key.find('.'));
    return piece.substr(0, piece.find('['));
}

std::string withoutIndex(const std::string& key) { return key.substr(0, key.find('[')); }

} // namespace

// Only a column of type Enumeration can have columns of its own; for any other type nothing is
// added and the result is false.
bool EnumerationAttribute::addAttribute(std::string name, std::string label, TreeEntry::PropertyType type)
{
    if (m_Type != TreeEntry::Enumeration)
        return false;
    m_Enumeration.emplace_back(std::move(name), std::move(label), type);
    return true;
}

TreeEntry::TreeEntry(SignalLayouter_dialog* dialog)
    : Logger("TreeEntry-SignalLayouter", Logger::getDefaultLoggingTarget()), m_Serializer("store"), m_Dialog(dialog),
      m_ForeignElements("foreign")
{ }

TreeEntry::~TreeEntry() = default;

// The public overloads differ only in T, so that the Serializer stores each value by its own type.
// The type is kept as an int, which serialize() reads back to choose how to write the property.
template <class T>
void TreeEntry::storeAttribute(const std::string& name, const std::string& label, const T& value, PropertyType type)
{
    m_Serializer.store(name + ".label", label);
    m_Serializer.store(name + ".value", value);
    m_Serializer.store(name + ".type", int(type));
}

void TreeEntry::addAttribute(std::string name, std::string label, std::string value, PropertyType type)
{
    storeAttribute(name, label, value, type);
}

void TreeEntry::addAttribute(std::string name, std::string label, bool value, PropertyType type)
{
    storeAttribute(name, label, value, type);
}

void TreeEntry::addAttribute(std::string name, std::string label, int value, PropertyType type)
{
    storeAttribute(name, label, value, type);
}

void TreeEntry::addAttribute(std::string name, std::string label, double value, PropertyType type)
{
    storeAttribute(name, label, value, type);
}

// Puts the message name, and for a multiplexed message the list name, in front of a signal that is
// found: "Speed" in message "Engine" becomes "Engine:Speed". If the dialog, the manager, the
// signal or its message is missing, the text stays as given. The store key is always "source", so
// an entry holds one signal; name keeps the layout key to write it to.
void TreeEntry::addSignal(std::string name, std::string label, std::string value, PropertyType type)
{
    std::string text = value;
    boost::shared_ptr<tarnix::signals::SignalManager> manager;
    if (m_Dialog)
        m_Dialog->getSignalManager(&manager);
    boost::shared_ptr<tarnix::signals::Signal> signal;
    if (manager && manager->getSignalByName(value, &signal) == 2 && signal) {
        boost::shared_ptr<tarnix::signals::Message> message;
        if (manager->getMessageBySignal(signal, &message) && message) {
            text = message->getName() + ":";
            boost::shared_ptr<tarnix::signals::SignalList> list;
            if (message->isMuxActive() && message->getListBySignal(signal, &list) && list)
                text += list->getName() + ":";
            text += value;
        }
    }
    m_Serializer.store("source.name", name);
    m_Serializer.store("source.label", label);
    m_Serializer.store("source.value", text);
    m_Serializer.store("source.type", int(type));
}

// Stores only the columns, with no entries; restoreEnumeration() adds those from a layout. The key
// is fixed, so an entry has one list.
void TreeEntry::addEnumeration(std::string name, std::vector<EnumerationAttribute> columns)
{
    m_Serializer.store("enumeration.name", name);
    m_Serializer.store("enumeration.type", int(Enumeration));
    restoreEnumerationAttributes("enumeration.attributes", columns);
}

// Reads one property from the layout and stores it with its type. fallback is text converted to
// that type, and null counts as empty text, which gives false, 0, 0.0 or an empty string. For a
// Boolean only the exact text "true" makes the default true.
void TreeEntry::restoreAttribute(std::string key, Serializer& layout, std::string name, std::string label,
                                 PropertyType type, const char* fallback)
{
    const std::string at = join(key, name);
    const std::string text = fallback ? fallback : "";
    switch (type) {
    case Boolean: {
        bool value = false;
        layout.restore(at, &value, text == "true");
        addAttribute(name, label, value, type);
        break;
    }
    case Integer: {
        int value = 0;
        layout.restore(at, &value, int(std::strtol(text.c_str(), nullptr, 10)));
        addAttribute(name, label, value, type);
        break;
    }
    case Double: {
        double value = 0.0;
        double defaultValue = 0.0;
        // from_chars() ignores the locale, so "0.5" reads the same where the decimal sign is a
        // comma. Text that is no number leaves the default at 0.0.
        std::from_chars(text.data(), text.data() + text.size(), defaultValue);
        layout.restore(at, &value, defaultValue);
        addAttribute(name, label, value, type);
        break;
    }
    case Signal: {
        std::string value;
        layout.restore(at, &value, text);
        addSignal(name, label, value, type);
        break;
    }
    default: {
        std::string value;
        layout.restore(at, &value, text);
        addAttribute(name, label, value, type);
        break;
    }
    }
}

void TreeEntry::restoreEnumeration(std::string key, Serializer& layout, std::string name,
                                   std::vector<EnumerationAttribute> columns)
{
    m_Serializer.store("enumeration.name", name);
    m_Serializer.store("enumeration.type", int(Enumeration));
    restoreEnumerationAttributes("enumeration.attributes", columns);
    restoreEnumerationValues(key, layout, name, columns, "");
}

// Describes the columns, and for a nested list its own columns one level down: a column b of list
// column a lands at enumeration.attributes.a.enumeration.b.
void TreeEntry::restoreEnumerationAttributes(std::string storeKey, const std::vector<EnumerationAttribute>& columns)
{
    for (const EnumerationAttribute& column : columns) {
        const std::string at = storeKey + "." + column.getName();
        m_Serializer.store(at + ".label", column.getLabel());
        m_Serializer.store(at + ".type", int(column.getType()));
        if (column.getType() == Enumeration)
            restoreEnumerationAttributes(at + ".enumeration", column.getEnumeration());
    }
}

// Copies the entries of a list into the store cell by cell. For the list "areas.area", column
// "min" of the second entry goes from areas.area[1].min to enumeration.values[1].min.value. An
// empty storeKey means the outer list; a nested call passes its parent's cell instead. The entry
// limit holds for each list on its own, not for the sum.
void TreeEntry::restoreEnumerationValues(std::string key, Serializer& layout, std::string name,
                                         const std::vector<EnumerationAttribute>& columns, std::string storeKey)
{
    const std::string list = join(key, name);
    unsigned entries = layout.count(list);
    if (entries > kMaxListEntries) {
        logf(LL_ERROR, "List '%s' holds %u entries; only the first %u are read.\n", list.c_str(), entries,
             kMaxListEntries);
        entries = kMaxListEntries;
    }
    const std::string values = storeKey.empty() ? "enumeration.values" : storeKey + ".enumeration.values";
    for (unsigned i = 0; i < entries; ++i) {
        const std::string entry = list + "[" + std::to_string(i) + "]";
        const std::string cells = values + "[" + std::to_string(i) + "]";
        for (const EnumerationAttribute& column : columns) {
            const std::string from = entry + "." + column.getName();
            const std::string to = cells + "." + column.getName();
            switch (column.getType()) {
            case Integer: {
                int value = 0;
                layout.restore(from, &value, 0);
                m_Serializer.store(to + ".value", value);
                break;
            }
            case Double: {
                double value = 0.0;
                layout.restore(from, &value, 0.0);
                m_Serializer.store(to + ".value", value);
                break;
            }
            case Boolean: {
                bool value = false;
                layout.restore(from, &value, false);
                m_Serializer.store(to + ".value", value);
                break;
            }
            case Enumeration:
                // The cell's text only marks that there is a nested list; the entries go below the
                // same cell, under enumeration.values.
                m_Serializer.store(to + ".value", std::string("..."));
                restoreEnumerationValues(entry, layout, column.getName(), column.getEnumeration(), to);
                break;
            default: {
                std::string value;
                layout.restore(from, &value, std::string());
                m_Serializer.store(to + ".value", value);
                break;
            }
            }
        }
    }
}

void TreeEntry::storeEnumeration(std::string layoutKey, std::string storeKey, Serializer& layout)
{
    for (const std::string& child : m_Serializer.getVectorOfChilds(storeKey)) {
        const std::string column = withoutIndex(child);
        const std::string cell = storeKey + "." + column;
        // A nested list with entries; a cell without any holds its text.
        const unsigned entries = m_Serializer.count(cell + ".enumeration.values");
        if (entries > 0) {
            for (unsigned j = 0; j < entries; ++j)
                storeEnumeration(layoutKey + "." + column + "[" + std::to_string(j) + "]",
                                 cell + ".enumeration.values[" + std::to_string(j) + "]", layout);
        } else {
            std::string text;
            m_Serializer.restore(cell + ".value", &text, std::string());
            layout.store(layoutKey + "." + column, text);
        }
    }
}

// For a signal or a list the layout key comes from the stored name, since the store key is fixed;
// a plain property is written under its own store key. Everything goes out as text, and a missing
// type counts as String. Children of a row are not written here but by saveTreeItem().
void TreeEntry::serialize(std::string key, Serializer& layout)
{
    for (const std::string& child : m_Serializer.getVectorOfChilds("")) {
        int type = String;
        m_Serializer.restore(child + ".type", &type, int(String));
        if (type == Enumeration) {
            std::string list;
            m_Serializer.restore(child + ".name", &list, std::string());
            const unsigned entries = m_Serializer.count(child + ".values");
            for (unsigned i = 0; i < entries; ++i)
                storeEnumeration(join(key, list) + "[" + std::to_string(i) + "]",
                                 child + ".values[" + std::to_string(i) + "]", layout);
        } else if (type == Signal) {
            std::string at, text;
            m_Serializer.restore(child + ".name", &at, std::string());
            m_Serializer.restore(child + ".value", &text, std::string());
            layout.store(join(key, at), text);
        } else {
            std::string text;
            m_Serializer.restore(child + ".value", &text, std::string());
            layout.store(join(key, withoutIndex(child)), text);
        }
    }
    for (const auto& [name, text] : m_ForeignAttributes)
        layout.store(join(key, name), text);
    for (const std::string& child : m_ForeignElements.getVectorOfChilds(""))
        layout.copyElement(m_ForeignElements, child, key);
}

// Meant for a fresh entry, since foreign attributes are appended without clearing. The kind is the
// last piece of the key without its index: "signals_layout.row[0].display[1]" gives "display".
// carryForeign() has to come after restoreKind(), because it learns from the filled store what has
// been read.
void TreeEntry::deserialize(std::string key, Serializer& layout)
{
    const std::string last = Serializer::getNameFromPath(key);
    const std::string kind = last.substr(0, last.find('['));
    std::string name;
    layout.restore(join(key, "name"), &name, std::string());
    m_Name = name;
    m_TagName = kind;
    if (!restoreKind(key, layout))
        logf(LL_ERROR, "Element '%s' is of no known kind; it is kept as it is.\n", key.c_str());
    carryForeign(key, layout);
}

void TreeEntry::carryForeign(const std::string& key, Serializer& layout)
{
    // What the schema reads: its plain properties as attributes, the signal's
    // element and the list's container (or, for a list key of one piece, its
    // entries).
    std::set<std::string> attributes, elements;
    for (const std::string& child : m_Serializer.getVectorOfChilds("")) {
        const std::string property = withoutIndex(child);
        std::string at;
        if (property == "source" || property == "enumeration") {
            m_Serializer.restore(child + ".name", &at, std::string());
            // Only the first piece counts, so a list at "areas.area" claims the whole "areas"
            // element, and nothing inside that container is kept as foreign.
            elements.insert(firstPiece(at));
        } else {
            attributes.insert(property);
        }
    }
    for (const auto& attribute : layout.getAttributes(key))
        if (!attributes.count(attribute.first))
            m_ForeignAttributes.push_back(attribute);
    if (m_TagName == "row")
        return; // every child element of a row is a tree node of its own
    // Names are compared without their index. The copies go to the top level of m_ForeignElements,
    // which is where serialize() looks for them.
    for (const std::string& child : layout.getVectorOfChilds(key))
        if (!elements.count(withoutIndex(child)))
            m_ForeignElements.copyElement(layout, join(key, child), "");
}

} // namespace tarnix::suite::modules::signals
