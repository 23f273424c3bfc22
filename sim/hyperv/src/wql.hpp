// The host's own reading of the WQL it receives: SELECT * | a,b FROM C
// [WHERE p = 'v' | p = "v" | p LIKE 'pattern' joined by AND].
#pragma once

#include <wmi/provider.h>

#include <string>
#include <vector>

namespace hypervsim {

struct Condition {
    std::string property;
    bool like = false;
    std::string value; // unescaped
};

struct Query {
    bool all = true;
    std::vector<std::string> select;
    std::string className;
    std::vector<Condition> where;
};

bool ParseWql(const std::string& text, Query& query);
// Every condition holds (texts compared case-insensitively; LIKE with % and _).
bool Matches(const wmi::Object& object, const Query& query);
// The object cut to the selected properties.
wmi::Object Project(const wmi::Object& object, const Query& query);
std::string LowerText(std::string text);

} // namespace hypervsim
