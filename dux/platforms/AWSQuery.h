// Helpers of the AWS session's sources: the phrase texts and the item lists of EC2 results.
#pragma once
#include "dux/converters/ConverterKit.h"
#include "dux/wizard/LanguageManager.h"

#include <aws/xml.h>

#include <string>
#include <vector>

namespace awsquery {

inline std::string PhraseText(const char* id) { return VMConverter::ToUtf8(Phrase(id)); }

// The <item> children of a result's set element; none when the set is absent.
inline std::vector<const aws::XmlElement*> ItemsOf(const aws::XmlElement* set) {
    return set ? set->all("item") : std::vector<const aws::XmlElement*>{};
}

// A decimal number as the services send it; 0 for an empty or malformed text.
inline int ParseDecimal(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

}  // namespace awsquery
