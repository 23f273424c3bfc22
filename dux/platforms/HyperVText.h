// The small text readers of the Hyper-V session: property values in CIM-XML
// text, the InstanceID in a job's object path, the user-text split, WQL
// literals. The texts come from the host: each reader stays inside its text.
#pragma once

#include <string>

namespace hyperv {

// The value of the first <PROPERTY NAME="name" TYPE="type"><VALUE>...
// element; false when there is none (value unchanged). A value that is one
// CDATA section gives the section's text; otherwise the five predefined
// entities and character references are decoded.
bool PropertyFromText(const std::wstring& text, const std::wstring& name, const std::wstring& type,
                      std::wstring& value);

// The InstanceID of a job path ending in <jobClass>.InstanceID="<id>"; false
// when the path holds no such part.
bool JobInstanceId(const std::wstring& path, const std::wstring& jobClass, std::wstring& id);

// The value of the key in an object path ("...Class.InstanceID=\"<value>\""),
// its backslash escapes undone; false when the path has no such key.
bool PathKeyValue(const std::wstring& path, const std::wstring& key, std::wstring& value);

// "domain\user" (a backslash after the first character) or "user@domain"
// (an "@" after the first character); false when there is no domain (user
// is then the whole text).
bool SplitUser(const std::wstring& text, std::wstring& user, std::wstring& domain);

// A text for a double-quoted WQL literal: backslashes doubled, then quotes
// preceded by a backslash.
std::wstring EscapeForWql(const std::wstring& text);

// The leading decimal digits as a number (0 without any), as the platform's
// decimal conversion reads them.
unsigned long long LeadingNumber(const std::wstring& text);

} // namespace hyperv
