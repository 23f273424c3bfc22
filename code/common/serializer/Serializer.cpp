/*
 * Keeps a tree of XML elements in memory and reads and writes values in it by dotted paths, with
 * TinyXML as parser and printer. A path is split into components: the leading ones pick elements,
 * and for a single value the last one names an attribute or, with an index such as "b[0]", a child
 * element whose text is the value. The typed store and restore overloads convert to and from text
 * around storeText, restoreText and their vector forms. These reach the tree through parent(),
 * which remembers the elements of its last walk, so code that deletes or replaces elements clears
 * that memory.
 */
#include "serializer/Serializer.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>

#include "serializer/Utils.h"

namespace tarnix::serializer {

using logging::Logger;
using utils::Utils;

// One piece of a path between dots. Without brackets the index stays 0, so an unindexed step on
// the way picks the first element of that name.
struct Serializer::Component {
    std::string name;
    // On the last component this chooses the kind of value: "a.b" is attribute b of element a,
    // "a.b[0]" is the text of the first b element inside a.
    bool indexed = false;
    size_t index = 0;
};

namespace {

// Bytes from 0x80 up are accepted so that UTF-8 letters can stand in names. The parameter is
// unsigned because std::isalpha is undefined for negative char values.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || std::isdigit(c) || c == '-' || c == '.'; }

bool isXmlName(const std::string& name)
{
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (const char c : name)
        if (!isNameChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Counts from 0 among the children of that name and passes over others. The result is null when
// there are n or fewer of them.
TiXmlElement* nthChild(TiXmlElement* parent, const std::string& name, size_t n)
{
    TiXmlElement* e = parent->FirstChildElement(name.c_str());
    for (size_t i = 0; e && i < n; ++i)
        e = e->NextSiblingElement(name.c_str());
    return e;
}

// The first text part of an element, or null.
TiXmlText* textOf(TiXmlElement* element)
{
    for (TiXmlNode* n = element->FirstChild(); n; n = n->NextSibling())
        if (TiXmlText* t = n->ToText())
            return t;
    return nullptr;
}

// An empty text is held as no text part at all: the two read alike, and the
// printed document then reads back to the same tree.
void setText(TiXmlElement* element, const std::string& text)
{
    TiXmlText* t = textOf(element);
    if (text.empty()) {
        if (t)
            element->RemoveChild(t);
        return;
    }
    if (t) {
        t->SetValue(text);
        return;
    }
    TiXmlText fresh(text);
    // The text goes ahead of child elements. Both insert calls store a copy, so the local node may
    // go out of scope.
    if (element->FirstChild())
        element->InsertBeforeChild(element->FirstChild(), fresh);
    else
        element->InsertEndChild(fresh);
}

// A decimal integer at the start of the text (blanks and a sign allowed
// before it) that fits an int.
bool leadingInt(const std::string& text, int* value)
{
    // Trailing characters are ignored: " -7x" gives -7. The output is written on success and left
    // alone otherwise, which lets callers keep a fallback in it.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Wider than int so that the sign can be applied before the range check: "-2147483648" is read
    // as 2147483648, which fits an int once negated.
    long long v = 0;
    const char* first = text.data() + i;
    const auto r = std::from_chars(first, text.data() + text.size(), v);
    // from_chars takes a minus sign itself, so without the last test a second sign as in "+-5"
    // would pass. The empty match is tested first.
    if (r.ptr == first || r.ec != std::errc() || *first == '-')
        return false;
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// from_chars does not depend on the locale, so the decimal separator is a point everywhere. It
// refuses a leading plus, which is why that is skipped by hand.
bool leadingDouble(const std::string& text, double* value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double v = 0;
    const char* first = text.data() + i;
    const auto r = std::from_chars(first, text.data() + text.size(), v);
    if (r.ptr == first || r.ec != std::errc())
        return false;
    *value = v;
    return true;
}

// With several names for one value the last entry wins. The table must not be null; store() checks
// that before it calls.
const std::string* nameOf(const NameTable* names, int value)
{
    const std::string* found = nullptr;
    for (const auto& [name, v] : *names)
        if (v == value)
            found = &name;
    return found;
}

// Attribute form: an integer first, then the first entry of that name.
bool QueryEnumAttribute(const std::string& text, const NameTable* names, int* value)
{
    if (leadingInt(text, value))
        return true;
    if (names)
        for (const auto& [name, v] : *names)
            if (name == text) {
                *value = v;
                return true;
            }
    return false;
}

// Element-text form: an integer first, then the last entry of that name.
bool queryEnumText(const std::string& text, const NameTable* names, int* value)
{
    if (leadingInt(text, value))
        return true;
    bool found = false;
    if (names)
        for (const auto& [name, v] : *names)
            if (name == text) {
                *value = v;
                found = true;
            }
    return found;
}

// The deepest element nesting of a document's text, counted without
// building the tree (comments, CDATA and declarations skipped as the parser
// skips them). Closing tags never count below zero, so the count is never
// lower than what the parser would build.
bool depthWithin(const std::string& s, int limit)
{
    // The root element counts as depth 1. The caller runs this before the parse because TinyXML
    // descends into nested elements recursively, so depth costs stack.
    int depth = 0;
    size_t i = 0;
    const size_t n = s.size();
    auto skipPast = [&](const char* end, size_t from) {
        // A construct with no end mark runs to the end of the text, which ends the scan.
        const size_t j = s.find(end, from);
        return j == std::string::npos ? n : j + std::char_traits<char>::length(end);
    };
    while (i < n) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            i = skipPast("-->", i + 4);
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast("]]>", i + 9);
        } else if (i + 1 < n && (s[i + 1] == '?' || s[i + 1] == '!')) {
            i = skipPast(">", i + 1);
        } else if (i + 1 < n && s[i + 1] == '/') {
            if (depth > 0)
                --depth;
            i = skipPast(">", i + 1);
        } else {
            // Finds the end of an opening tag. A '>' inside a quoted attribute value does not
            // close it, so <a b="x>y"> is one tag.
            size_t j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = s[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A self-closing tag leaves the depth as it was, as no closing tag will follow. With
            // limit 2, "<a><b/><c><d>" counts a as 1 and c as 2, and fails at d with 3.
            if (!(j < n && s[j - 1] == '/') && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}

} // namespace

// rootName is copied into the element and then moved into m_RootName. Members are initialised in
// the order of their declaration, so m_Root has to be declared before m_RootName or the element
// would get an emptied name.
Serializer::Serializer(std::string rootName)
    : m_Logger("Serializer"), m_Root(std::make_unique<TiXmlElement>(rootName)), m_RootName(std::move(rootName))
{
    m_Root->SetAttribute("version", "1.0");
}

// Defaulted here, where tinyxml.h makes TiXmlElement complete, since the unique_ptr needs the full
// type to delete the root.
Serializer::~Serializer() = default;

// Splits the path from offset from onwards; empty pieces are skipped, so "a..b" equals "a.b". For
// each component, ends receives the position of the dot after it, or the path length for the last;
// parent() uses these to compare paths. On failure, components may hold the pieces read so far, so
// callers have to drop them.
bool Serializer::parse(const std::string& path, std::vector<Component>& components, size_t from,
                       std::vector<size_t>* ends)
{
    components.clear();
    if (ends)
        ends->clear();
    while (from <= path.size()) {
        size_t dot = path.find('.', from);
        if (dot == std::string::npos)
            dot = path.size();
        const std::string piece = path.substr(from, dot - from);
        from = dot + 1;
        if (piece.empty())
            continue;
        Component c;
        const size_t open = piece.find('[');
        c.name = piece.substr(0, open);
        if (open != std::string::npos) {
            const char* first = piece.data() + open + 1;
            // Points at the closing bracket, and the number has to fill the space up to it: "b[2]"
            // gives index 2, while "b[2x]" and "b[]" are refused.
            const char* last = piece.data() + piece.size() - 1;
            const auto r = std::from_chars(first, last, c.index);
            if (piece.back() != ']' || r.ptr != last || r.ptr == first || r.ec != std::errc() || *first == '-') {
                m_Logger.logf(Logger::LL_WARNING, "Key '%s': '%s' has no valid index.\n", path.c_str(), piece.c_str());
                return false;
            }
            c.indexed = true;
        }
        if (!isXmlName(c.name)) {
            m_Logger.logf(Logger::LL_WARNING, "Key '%s': '%s' is not a valid name.\n", path.c_str(), c.name.c_str());
            return false;
        }
        components.push_back(std::move(c));
        if (ends)
            ends->push_back(dot);
    }
    return true;
}

// Follows every component but the last and returns the element that holds the last one. It neither
// uses nor changes the remembered walk. Although const, it adds elements to the tree when create
// is set.
TiXmlElement* Serializer::walk(const std::vector<Component>& components, bool create) const
{
    TiXmlElement* e = m_Root.get();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const Component& c = components[i];
        TiXmlElement* next = nthChild(e, c.name, c.indexed ? c.index : 0);
        if (!next) {
            if (!create)
                return nullptr;
            // One element is appended whatever the index says, so elements have to be created in
            // ascending order from index 0 for their paths to find them again.
            next = e->InsertEndChild(TiXmlElement(c.name))->ToElement();
        }
        e = next;
    }
    return e;
}

// Does the work of walk() but starts from the deepest element shared with the previous path, which
// spares searching the siblings again when many keys lie under one element. The last component is
// handed out unresolved, because the caller decides whether it is an attribute or an element. Null
// means a bad path, one without components, or a missing element with create off.
TiXmlElement* Serializer::parent(const std::string& path, Component& last, bool create)
{
    // The components this path shares with the last one walked (the same
    // text up to the dot after them) lead to the same elements.
    const std::string& before = m_Walked.path;
    const size_t n = std::min(path.size(), before.size());
    size_t same = 0;
    while (same < n && path[same] == before[same])
        ++same;
    // A step is reused when the dot after it lies inside the shared text. After "a.b.c" the steps
    // end at 1 and 3; for "a.b.d" the shared length is 4, so both are kept and parsing goes on at
    // offset 4 with "d". For "a.bx" it is 3, so only a is kept and "bx" is parsed afresh.
    size_t kept = 0;
    while (kept < m_Walked.steps.size() && m_Walked.steps[kept].end < same)
        ++kept;
    std::vector<Component> components;
    std::vector<size_t> ends;
    if (!parse(path, components, kept ? m_Walked.steps[kept - 1].end + 1 : 0, &ends))
        return nullptr;
    if (components.empty() && kept > 0) {
        // The last component lies in the shared part ("a.b." after "a.b.c").
        kept = 0;
        if (!parse(path, components, 0, &ends))
            return nullptr;
    }
    if (components.empty())
        return nullptr;
    last = components.back();

    m_Walked.steps.resize(kept);
    TiXmlElement* e = kept ? m_Walked.steps.back().element : m_Root.get();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const Component& c = components[i];
        TiXmlElement* next = nthChild(e, c.name, c.indexed ? c.index : 0);
        if (!next) {
            if (!create) {
                // The steps just added belong to the new path, while m_Walked.path still holds the
                // earlier one. Cutting back to the shared steps keeps the two in agreement.
                m_Walked.steps.resize(kept);
                return nullptr;
            }
            next = e->InsertEndChild(TiXmlElement(c.name))->ToElement();
        }
        e = next;
        m_Walked.steps.push_back({ends[i], e});
    }
    // Set after the steps are complete, since the next call compares its path with this text to
    // decide which steps hold.
    m_Walked.path = path;
    return e;
}

// The steps are plain pointers into the tree. Appending elements leaves them valid and leaves
// existing indexes as they are, but deleting or replacing elements does not, so such code has to
// call this.
void Serializer::forgetWalk()
{
    m_Walked.path.clear();
    m_Walked.steps.clear();
}

TiXmlElement* Serializer::valueElement(TiXmlElement* parent, const Component& last, bool create)
{
    TiXmlElement* e = nthChild(parent, last.name, last.index);
    if (!e && create)
        e = parent->InsertEndChild(TiXmlElement(last.name))->ToElement();
    return e;
}

// A path that parent() refuses is dropped without a result to the caller; parse() logs names and
// indexes it rejects.
void Serializer::storeText(const std::string& path, const std::string& text)
{
    Component last;
    TiXmlElement* p = parent(path, last, true);
    if (!p)
        return;
    if (!last.indexed)
        p->SetAttribute(last.name, text);
    else
        setText(valueElement(p, last, true), text);
}

// Reading creates the missing elements on the way, and the value element itself for an indexed
// key: restoring "a.b[0]" from an empty tree leaves an a with an empty b inside, and count("a.b")
// then gives 1. As reads change both the tree and the remembered walk, they need the same
// exclusive access as writes. False means no attribute or no text was found.
bool Serializer::restoreText(const std::string& path, std::string* text, bool* attribute)
{
    Component last;
    TiXmlElement* p = parent(path, last, true);
    if (!p)
        return false;
    *attribute = !last.indexed;
    if (!last.indexed) {
        const std::string* a = p->Attribute(last.name);
        if (!a)
            return false;
        *text = *a;
        return true;
    }
    TiXmlText* t = textOf(valueElement(p, last, true));
    if (!t)
        return false;
    *text = t->ValueStr();
    return true;
}

// With a name table, a value that has no entry writes nothing, so whatever was stored under the
// key before stays.
void Serializer::store(const std::string& path, int value, const NameTable* names)
{
    if (!names) {
        storeText(path, std::to_string(value));
    } else if (const std::string* name = nameOf(names, value)) {
        storeText(path, *name);
    }
}

void Serializer::store(const std::string& path, double value) { storeText(path, Utils::formatDouble(value)); }

void Serializer::store(const std::string& path, bool value) { storeText(path, value ? "true" : "false"); }

void Serializer::store(const std::string& path, const std::string& value) { storeText(path, value); }

// Replaces the whole list: the children of that name go first, then one element per text is
// appended. An index on the last component is ignored, and an empty vector leaves no element of
// that name.
void Serializer::storeVector(const std::string& path, const std::vector<std::string>& texts)
{
    Component last;
    TiXmlElement* p = parent(path, last, true);
    if (!p)
        return;
    forgetWalk();
    while (TiXmlElement* old = p->FirstChildElement(last.name.c_str()))
        p->RemoveChild(old);
    for (const std::string& text : texts) {
        TiXmlElement* e = p->InsertEndChild(TiXmlElement(last.name))->ToElement();
        setText(e, text);
    }
}

void Serializer::store(const std::string& path, const std::vector<int>& values)
{
    std::vector<std::string> texts;
    for (const int v : values)
        texts.push_back(std::to_string(v));
    storeVector(path, texts);
}

void Serializer::store(const std::string& path, const std::vector<double>& values)
{
    std::vector<std::string> texts;
    for (const double v : values)
        texts.push_back(Utils::formatDouble(v));
    storeVector(path, texts);
}

void Serializer::store(const std::string& path, const std::vector<bool>& values)
{
    std::vector<std::string> texts;
    for (const bool v : values)
        texts.push_back(v ? "true" : "false");
    storeVector(path, texts);
}

void Serializer::store(const std::string& path, const std::vector<std::string>& values) { storeVector(path, values); }

void Serializer::store(const std::string& path, ISerializable& object) { object.serialize(path, *this); }

// The fallback is written first, so it stands whenever a later step gives up: a bad path, a
// missing value, or text that is neither a number nor a known name.
void Serializer::restore(const std::string& path, int* value, int fallback, const NameTable* names)
{
    *value = fallback;
    std::string text;
    bool attribute;
    if (!restoreText(path, &text, &attribute))
        return;
    int v;
    if (attribute ? QueryEnumAttribute(text, names, &v) : queryEnumText(text, names, &v))
        *value = v;
}

// Reads through the int overload, which sets v on all its paths. Values outside 0 to 255 would
// wrap in the cast, 300 becoming 44, so they are replaced by the fallback and logged.
void Serializer::restore(const std::string& path, unsigned char* value, unsigned char fallback, const NameTable* names)
{
    int v;
    restore(path, &v, fallback, names);
    if (v < 0 || v > 255) {
        m_Logger.logf(Logger::LL_WARNING, "Key '%s': %d is not a byte value, %d taken.\n", path.c_str(), v, fallback);
        v = fallback;
    }
    *value = static_cast<unsigned char>(v);
}

void Serializer::restore(const std::string& path, double* value, double fallback)
{
    *value = fallback;
    std::string text;
    bool attribute;
    double v;
    if (restoreText(path, &text, &attribute) && leadingDouble(text, &v))
        *value = v;
}

void Serializer::restore(const std::string& path, bool* value, bool fallback)
{
    *value = fallback;
    std::string text;
    bool attribute;
    if (!restoreText(path, &text, &attribute))
        return;
    // Once a text is found the fallback no longer counts: whatever is not recognised as true
    // becomes false. The number 1 is accepted for attributes, while element text has to be exactly
    // "true".
    int v = 0;
    *value = text == "true" || (attribute && leadingInt(text, &v) && v == 1);
}

// An empty attribute is a value of its own, but an empty element text is not, because setText()
// keeps no text part for it. After storing "" with fallback "x", "a.b" restores "" and "a.b[0]"
// restores "x".
void Serializer::restore(const std::string& path, std::string* value, const std::string& fallback)
{
    std::string text;
    bool attribute;
    if (restoreText(path, &text, &attribute) && (attribute || !text.empty()))
        *value = text;
    else
        *value = fallback;
}

// Collects every child of that name in document order and ignores an index on the last component.
// An element without text yields an empty string, so positions in the result match the element
// indexes.
std::vector<std::string> Serializer::restoreVector(const std::string& path)
{
    std::vector<std::string> texts;
    Component last;
    TiXmlElement* p = parent(path, last, true);
    if (!p)
        return texts;
    for (TiXmlElement* e = p->FirstChildElement(last.name.c_str()); e; e = e->NextSiblingElement(last.name.c_str())) {
        const TiXmlText* t = textOf(e);
        texts.push_back(t ? t->ValueStr() : std::string());
    }
    return texts;
}

// An unreadable entry becomes 0 and is not dropped, so the later ones keep their positions: the
// texts "4", "x", "6" give 4, 0, 6. There is no fallback; without elements the vector ends up
// empty.
void Serializer::restore(const std::string& path, std::vector<int>* values)
{
    values->clear();
    for (const std::string& text : restoreVector(path)) {
        int v = 0;
        if (!leadingInt(text, &v))
            v = 0;
        values->push_back(v);
    }
}

void Serializer::restore(const std::string& path, std::vector<double>* values)
{
    values->clear();
    for (const std::string& text : restoreVector(path)) {
        double v = 0;
        if (!leadingDouble(text, &v))
            v = 0;
        values->push_back(v);
    }
}

// Unlike a single attribute value, "1" counts as false here.
void Serializer::restore(const std::string& path, std::vector<bool>* values)
{
    values->clear();
    for (const std::string& text : restoreVector(path))
        values->push_back(text == "true");
}

void Serializer::restore(const std::string& path, std::vector<std::string>* values) { *values = restoreVector(path); }

void Serializer::restore(const std::string& path, ISerializable& object) { object.deserialize(path, *this); }

// Counts elements, not attributes, and gives 0 for a bad path. Missing parents are created on the
// way, but the counted elements are not.
unsigned int Serializer::count(const std::string& path)
{
    Component last;
    TiXmlElement* p = parent(path, last, true);
    unsigned int n = 0;
    if (p)
        for (TiXmlElement* e = p->FirstChildElement(last.name.c_str()); e; e = e->NextSiblingElement(last.name.c_str()))
            ++n;
    return n;
}

// False means that the path is bad, that its parent does not exist, or that an indexed element was
// kept because it has children and all is not set; its text counts as a child. A target already
// absent under an existing parent gives true. Removing an indexed element moves the later ones
// down: after "b[1]" goes, the former "b[2]" is "b[1]".
bool Serializer::remove(const std::string& path, bool all)
{
    Component last;
    TiXmlElement* p = parent(path, last, false);
    if (!p)
        return false;
    forgetWalk();
    if (last.indexed) {
        TiXmlElement* e = nthChild(p, last.name, last.index);
        if (!e)
            return true;
        if (!all && !e->NoChildren())
            return false;
        p->RemoveChild(e);
        return true;
    }
    // Without an index, all elements of that name go together with their content, whatever the all
    // flag says. The attribute is removed only when there is no such element.
    if (p->FirstChildElement(last.name.c_str())) {
        while (TiXmlElement* e = p->FirstChildElement(last.name.c_str()))
            p->RemoveChild(e);
    } else {
        p->RemoveAttribute(last.name);
    }
    return true;
}

// Returns keys that can be joined to the path with a dot. When the path is empty, is invalid or
// names no element, the children of the root are listed.
std::vector<std::string> Serializer::getVectorOfChilds(const std::string& path)
{
    std::vector<Component> components;
    TiXmlElement* e = m_Root.get();
    if (parse(path, components) && !components.empty()) {
        const Component& last = components.back();
        if (TiXmlElement* p = walk(components, true))
            if (TiXmlElement* named = nthChild(p, last.name, last.index))
                e = named;
    }
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    // The number counts per name, starting at 0 because the map creates its entries with zero:
    // children b, c, b give "b[0]", "c[0]", "b[1]".
    for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        keys.push_back(c->ValueStr() + "[" + std::to_string(seen[c->ValueStr()]++) + "]");
    return keys;
}

// The index stays on the name: "a.b[2]" gives "b[2]". A path without a dot is returned whole.
std::string Serializer::getNameFromPath(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Appends copies of all the elements of that name directly under this root, after what is there
// already. An index on the last component is ignored, and the other tree is not extended when the
// path is missing.
void Serializer::insert(const Serializer& other, const std::string& path)
{
    std::vector<Component> components;
    if (!parse(path, components) || components.empty())
        return;
    TiXmlElement* p = other.walk(components, false);
    if (!p)
        return;
    const std::string& name = components.back().name;
    for (TiXmlElement* e = p->FirstChildElement(name.c_str()); e; e = e->NextSiblingElement(name.c_str()))
        m_Root->InsertEndChild(*e);
}

// Resolves a path to an element, so here an unindexed last component means the first element of
// that name and not an attribute. A path without components gives the root.
TiXmlElement* Serializer::element(const Serializer& in, const std::string& path, bool create)
{
    std::vector<Component> components;
    if (!parse(path, components))
        return nullptr;
    if (components.empty())
        return in.m_Root.get();
    TiXmlElement* p = in.walk(components, create);
    if (!p)
        return nullptr;
    const Component& last = components.back();
    TiXmlElement* e = nthChild(p, last.name, last.indexed ? last.index : 0);
    if (!e && create)
        e = p->InsertEndChild(TiXmlElement(last.name))->ToElement();
    return e;
}

std::vector<std::pair<std::string, std::string>> Serializer::getAttributes(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (TiXmlElement* e = element(*this, path, false))
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            out.emplace_back(a->Name(), a->ValueStr());
    return out;
}

// The copy becomes the last child of the target and does not replace it: copying "a.b" to "x"
// gives a b inside x. The target is created only once the source has been found.
void Serializer::copyElement(const Serializer& other, const std::string& from, const std::string& to)
{
    TiXmlElement* source = element(other, from, false);
    if (!source)
        return;
    if (TiXmlElement* target = element(*this, to, true))
        target->InsertEndChild(*source);
}

// The current tree is replaced in the last steps, so each failure before them leaves it as it was.
bool Serializer::load(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        m_Logger.logf(Logger::LL_WARNING, "Cannot read '%s'.\n", file.c_str());
        return false;
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    // Line ends as the parser's own file reader gives them: CR LF and a lone
    // CR become LF.
    std::string text;
    text.reserve(raw.size());
    // "a\r\nb\rc" becomes "a\nb\nc"; the LF after a CR is skipped so that one line end does not
    // turn into two.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text += raw[i];
        }
    }
    if (!depthWithin(text, kMaxDepth)) {
        m_Logger.logf(Logger::LL_WARNING, "'%s' nests elements deeper than %d; not loaded.\n", file.c_str(), kMaxDepth);
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (doc.Error()) {
        m_Logger.logf(Logger::LL_WARNING, "'%s' is not a readable document: %s (line %d).\n", file.c_str(),
                      doc.ErrorDesc(), doc.ErrorRow());
        return false;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root) {
        m_Logger.logf(Logger::LL_WARNING, "'%s' has no root element.\n", file.c_str());
        return false;
    }
    // The remembered steps point into the tree that the next line deletes.
    forgetWalk();
    // The document owns its root and deletes it on return, so a deep copy is kept. The root takes
    // the name and attributes found in the file.
    m_Root.reset(root->Clone()->ToElement());
    return true;
}

// Writes a complete temporary file and then renames it over the target, so that a failed write
// leaves the previous file intact.
bool Serializer::save(const std::string& file)
{
    TiXmlDocument doc;
    doc.InsertEndChild(*m_Root);
    // The temporary file lies in the same directory because rename() works only within one file
    // system. mkstemp replaces the X characters in place.
    std::string temp = file + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        m_Logger.logf(Logger::LL_ERROR, "Cannot write beside '%s': %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    // The new file takes the old one's permissions (mkstemp makes it private).
    struct stat old;
    fchmod(fd, stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        // The stream takes over the descriptor only when fdopen succeeds, so it has to be closed
        // by hand here.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // Each call stands before "&& ok" so that it runs even after an earlier failure; above all
    // fclose has to run to release the stream. The order matters too: fflush hands the buffered
    // data to the system, fsync brings it to disk, and only then may the rename make it visible
    // under the real name.
    bool ok = doc.SaveFile(out);
    ok = std::fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok && std::rename(temp.c_str(), file.c_str()) != 0)
        ok = false;
    if (!ok) {
        m_Logger.logf(Logger::LL_ERROR, "Cannot write '%s': %s\n", file.c_str(), std::strerror(errno));
        unlink(temp.c_str());
    }
    return ok;
}

} // namespace tarnix::serializer
