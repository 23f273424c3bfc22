// The small element tree the services' XML results are read into.
#pragma once
#include <string>
#include <vector>

namespace aws {

struct XmlElement {
    std::string name;
    std::string text; // the element's own text
    std::vector<XmlElement> children;

    const XmlElement* child(const std::string& childName) const; // first, or null
    std::string childText(const std::string& childName) const; // "" when absent
    std::vector<const XmlElement*> all(const std::string& childName) const;
    // "a/b/c": the first match along the path, or null.
    const XmlElement* find(const std::string& path) const;
};

// Parses a document; false on malformed text (the element is then empty).
bool ParseXml(const std::string& text, XmlElement& root);

} // namespace aws
