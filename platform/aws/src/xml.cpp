/*
 * Turns XML text into a tree of XmlElement values and looks things up in it. ParseXml lets TinyXML
 * build its document, then Copy moves names and text into the caller's root, so nothing refers to
 * the document afterwards. Lookups return pointers into the tree, valid while it lives unchanged.
 */
#include "aws/xml.h"

#include <tinyxml.h>

namespace aws {
namespace {

// Drops a namespace prefix, so "ns:item" is found as "item".
std::string LocalName(const char* name)
{
    std::string text = name ? name : "";
    auto colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

void Copy(const TiXmlElement* from, XmlElement& to, int depth)
{
    to.name = LocalName(from->Value());
    // The name is already set, so an element at depth 65 is kept without text or children. The
    // limit also bounds the recursion.
    if (depth > 64)
        return; // deeper trees are not results of these services
    for (const TiXmlNode* node = from->FirstChild(); node; node = node->NextSibling()) {
        if (const TiXmlText* text = node->ToText()) {
            to.text += text->Value();
        } else if (const TiXmlElement* element = node->ToElement()) {
            to.children.emplace_back();
            Copy(element, to.children.back(), depth + 1);
        }
    }
}

} // namespace

const XmlElement* XmlElement::child(const std::string& childName) const
{
    for (const auto& c : children)
        if (c.name == childName)
            return &c;
    return nullptr;
}

std::string XmlElement::childText(const std::string& childName) const
{
    const XmlElement* c = child(childName);
    return c ? c->text : std::string();
}

std::vector<const XmlElement*> XmlElement::all(const std::string& childName) const
{
    std::vector<const XmlElement*> out;
    for (const auto& c : children)
        if (c.name == childName)
            out.push_back(&c);
    return out;
}

// Takes the first match at each step and does not go back to try a sibling: "a/b" is null if the
// first a has no b, even when a second a has one.
const XmlElement* XmlElement::find(const std::string& path) const
{
    const XmlElement* at = this;
    size_t start = 0;
    while (at && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        at = at->child(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return at;
}

bool ParseXml(const std::string& text, XmlElement& root)
{
    // Cleared first, so a failed parse leaves an empty root rather than an earlier result.
    root = XmlElement{};
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || !doc.RootElement())
        return false;
    Copy(doc.RootElement(), root, 0);
    return true;
}

} // namespace aws
