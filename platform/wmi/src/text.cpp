// Object texts: CIM-XML of DTD 2.0 (the object-text source's format) and
// MOF (GetObjectText), and the reading of CIM-XML instances.
#include "internal.hpp"

#include <tinyxml.h>

#include "support/TextEscape.h"

namespace wmi {

namespace {

using support::xml_escape; // character data and attribute values

// Anything without a case of its own, CIM_STRING included, is written as "string". The names are
// the TYPE attribute values in CIM-XML, and typeOf searches through this same function, so a
// spelling changed here changes writing and reading together.
const char* typeName(CIMTYPE t)
{
    switch (t) {
    case CIM_SINT8: return "sint8";
    case CIM_UINT8: return "uint8";
    case CIM_SINT16: return "sint16";
    case CIM_UINT16: return "uint16";
    case CIM_SINT32: return "sint32";
    case CIM_UINT32: return "uint32";
    case CIM_SINT64: return "sint64";
    case CIM_UINT64: return "uint64";
    case CIM_REAL32: return "real32";
    case CIM_REAL64: return "real64";
    case CIM_BOOLEAN: return "boolean";
    case CIM_DATETIME: return "datetime";
    case CIM_REFERENCE: return "reference";
    case CIM_CHAR16: return "char16";
    case CIM_OBJECT: return "object";
    default: return "string";
    }
}

// Inverse of typeName, found by comparing its result for each listed type, so there is no second
// table of names to keep in step. The match is case-sensitive, and t keeps its value when the name
// is unknown.
bool typeOf(const std::string& name, CIMTYPE& t)
{
    // A type given a name in typeName must also be listed here, or CimXml would write it and
    // ParseCimXml would then refuse it.
    static const CIMTYPE all[] = {CIM_SINT8,  CIM_UINT8,  CIM_SINT16, CIM_UINT16,   CIM_SINT32,  CIM_UINT32,
                                  CIM_SINT64, CIM_UINT64, CIM_REAL32, CIM_REAL64,   CIM_BOOLEAN, CIM_DATETIME,
                                  CIM_CHAR16, CIM_STRING, CIM_OBJECT, CIM_REFERENCE};
    for (CIMTYPE c : all)
        if (name == typeName(c)) {
            t = c;
            return true;
        }
    return false;
}

// Tells Mof which values go in quotes. The 64-bit integers are not text and are added to the
// quoted ones there.
bool isTextType(CIMTYPE t) { return t == CIM_STRING || t == CIM_DATETIME || t == CIM_REFERENCE || t == CIM_CHAR16; }

} // namespace

// C:\a "b" becomes "C:\\a \"b\"", outer quotes included. Going byte by byte does no harm to UTF-8,
// whose multi-byte characters contain neither of the two ASCII codes. Line breaks pass through
// unchanged.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Server, namespace and relative path are not part of this text; EmbeddedText adds them around it.
// The result is one line without indentation.
std::string CimXml(const Object& object)
{
    std::string out = object.isClass ? "<CLASS NAME=\"" + xml_escape(object.className) + "\">"
                                     : "<INSTANCE CLASSNAME=\"" + xml_escape(object.className) + "\">";
    for (const auto& p : object.properties) {
        std::string head = " NAME=\"" + xml_escape(p.name) + "\" TYPE=\"" + typeName(p.type) + "\">";
        if (p.value.array) {
            out += "<PROPERTY.ARRAY" + head;
            // Null and empty stay apart: a null array has no VALUE.ARRAY, an empty one has a
            // VALUE.ARRAY without items. ParseCimXml goes by the presence of that element.
            if (!p.value.null) {
                out += "<VALUE.ARRAY>";
                for (const auto& item : p.value.items)
                    out += "<VALUE>" + xml_escape(item) + "</VALUE>";
                out += "</VALUE.ARRAY>";
            }
            out += "</PROPERTY.ARRAY>";
        } else {
            out += "<PROPERTY" + head;
            if (!p.value.null)
                out += "<VALUE>" + xml_escape(p.value.text()) + "</VALUE>";
            out += "</PROPERTY>";
        }
    }
    out += object.isClass ? "</CLASS>" : "</INSTANCE>";
    return out;
}

// Null properties are left out altogether, so unlike CimXml this text does not show that they
// exist.
std::string Mof(const Object& object)
{
    std::string out = "\n" + std::string(object.isClass ? "class " : "instance of ") + object.className + "\n{\n";
    for (const auto& p : object.properties) {
        if (p.value.null)
            continue;
        // 64-bit integers are quoted like strings while smaller numbers and booleans stand bare: a
        // uint64 gives Size = "2000000000000"; and a uint16 gives Count = 2;
        auto one = [&](const std::string& v) {
            return isTextType(p.type) || p.type == CIM_UINT64 || p.type == CIM_SINT64 ? Quoted(v) : v;
        };
        out += "\t" + p.name + " = ";
        if (p.value.array) {
            out += "{";
            for (size_t i = 0; i < p.value.items.size(); ++i)
                out += (i ? ", " : "") + one(p.value.items[i]);
            out += "}";
        } else {
            out += one(p.value.text());
        }
        out += ";\n";
    }
    return out + "};\n";
}

// Reads the INSTANCE form of CimXml; a CLASS root is refused. The result is collected in a local
// object and moved out at the end, so the caller's object is unchanged after a failure.
bool ParseCimXml(const std::string& text, Object& object)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return false;
    const TiXmlElement* root = doc.RootElement();
    if (!root || std::string(root->Value()) != "INSTANCE" || !root->Attribute("CLASSNAME"))
        return false;
    Object o;
    o.className = root->Attribute("CLASSNAME");
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string kind = e->Value();
        if (kind == "QUALIFIER")
            continue;
        // An unknown element fails the whole text instead of being dropped, so a caller does not
        // get an object that silently lacks a property.
        if (kind != "PROPERTY" && kind != "PROPERTY.ARRAY")
            return false;
        const char* name = e->Attribute("NAME");
        const char* type = e->Attribute("TYPE");
        Property p;
        if (!name || !type || !typeOf(type, p.type))
            return false;
        p.name = name;
        p.value.array = kind == "PROPERTY.ARRAY";
        if (!p.value.array) {
            if (const TiXmlElement* v = e->FirstChildElement("VALUE")) {
                p.value.null = false;
                // GetText returns null for an element without text, and a std::string must not be
                // built from null. <VALUE></VALUE> therefore reads as an empty, non-null string.
                p.value.items.push_back(v->GetText() ? v->GetText() : "");
            }
        } else if (const TiXmlElement* va = e->FirstChildElement("VALUE.ARRAY")) {
            p.value.null = false;
            for (const TiXmlElement* v = va->FirstChildElement("VALUE"); v; v = v->NextSiblingElement("VALUE"))
                p.value.items.push_back(v->GetText() ? v->GetText() : "");
        }
        o.properties.push_back(std::move(p));
    }
    object = std::move(o);
    return true;
}

// The wrapper carries the three path parts that CimXml leaves out. ParseEmbedded looks for an
// INSTANCE inside, so only the text of an instance can be read back.
std::string EmbeddedText(const Object& object)
{
    return "<VALUE.OBJECT SERVER=\"" + xml_escape(object.server) + "\" NAMESPACE=\"" + xml_escape(object.nameSpace) +
           "\" RELPATH=\"" + xml_escape(object.relPath) + "\">" + CimXml(object) + "</VALUE.OBJECT>";
}

// Undoes EmbeddedText. As in ParseCimXml, the caller's object is assigned only once everything has
// been read.
bool ParseEmbedded(const std::string& text, Object& object)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
    if (!root || std::string(root->Value()) != "VALUE.OBJECT" || !root->FirstChildElement("INSTANCE"))
        return false;
    // ParseCimXml takes text, not a node, so the INSTANCE element is printed back to XML and
    // parsed a second time. This keeps the property rules in one place.
    TiXmlPrinter printer;
    root->FirstChildElement("INSTANCE")->Accept(&printer);
    Object o;
    if (!ParseCimXml(printer.CStr(), o))
        return false;
    // A missing attribute reads as an empty string and is not an error.
    auto attribute = [&](const char* name) { return std::string(root->Attribute(name) ? root->Attribute(name) : ""); };
    o.server = attribute("SERVER");
    o.nameSpace = attribute("NAMESPACE");
    o.relPath = attribute("RELPATH");
    object = std::move(o);
    return true;
}

} // namespace wmi
