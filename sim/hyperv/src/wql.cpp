/*
 * Parses a small subset of WQL and applies it to WMI objects. ParseWql walks the text once with a
 * Reader cursor and fills a Query; Matches then tests an object against its conditions, and
 * Project cuts the object down to the selected properties. Conditions can only be joined by AND,
 * and compare a property with a quoted literal by = or LIKE. Names and values compare without
 * regard to case.
 */
#include "wql.hpp"

#include <cctype>

namespace hypervsim {

namespace {

// Cursor over text it only refers to, so the string must outlive it. A failed read may still have
// moved i past blanks.
struct Reader {
    const std::string& s;
    size_t i = 0;
    void blanks()
    {
        while (i < s.size() && std::isspace((unsigned char)s[i]))
            ++i;
    }
    // The keyword must be passed in upper case, since only the input is folded.
    bool word(const char* w)
    {
        blanks();
        size_t n = std::char_traits<char>::length(w);
        if (s.size() - i < n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (std::toupper((unsigned char)s[i + k]) != w[k])
                return false;
        // Demands a word end, so SELECT does not match the start of SELECTED.
        if (i + n < s.size() && (std::isalnum((unsigned char)s[i + n]) || s[i + n] == '_'))
            return false;
        i += n;
        return true;
    }
    bool name(std::string& out)
    {
        blanks();
        size_t b = i;
        while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '_'))
            ++i;
        out = s.substr(b, i - b);
        return !out.empty();
    }
    bool literal(std::string& out)
    {
        blanks();
        if (i >= s.size() || (s[i] != '\'' && s[i] != '"'))
            return false;
        char q = s[i++];
        out.clear();
        while (i < s.size() && s[i] != q) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            out += s[i++];
        }
        // The closing quote never came.
        if (i >= s.size())
            return false;
        ++i;
        return true;
    }
};

bool like(const std::string& text, size_t t, const std::string& pattern, size_t p, int depth = 0)
{
    // Depth grows by one per % and not per character, which bounds the backtracking; past 64 the
    // match fails.
    if (depth > 64)
        return false;
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '%') {
            // Tries every tail, the empty one included: for a%c on abbc, k runs 1, 2, 3 and
            // matches at the c.
            for (size_t k = t; k <= text.size(); ++k)
                if (like(text, k, pattern, p + 1, depth + 1))
                    return true;
            return false;
        }
        if (t >= text.size())
            return false;
        if (c != '_' && std::tolower((unsigned char)c) != std::tolower((unsigned char)text[t]))
            return false;
        ++p, ++t;
    }
    return t == text.size();
}

} // namespace

std::string LowerText(std::string text)
{
    for (auto& c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

// On false, q may be left partly filled.
bool ParseWql(const std::string& text, Query& q)
{
    Reader r{text};
    q = Query();
    if (!r.word("SELECT"))
        return false;
    r.blanks();
    if (r.i < text.size() && text[r.i] == '*') {
        ++r.i;
    } else {
        q.all = false;
        do {
            std::string n;
            if (!r.name(n))
                return false;
            q.select.push_back(n);
            // The ++r.i steps over the comma and is never zero there.
            r.blanks();
        } while (r.i < text.size() && text[r.i] == ',' && ++r.i);
    }
    if (!r.word("FROM") || !r.name(q.className))
        return false;
    if (r.word("WHERE")) {
        do {
            Condition c;
            if (!r.name(c.property))
                return false;
            r.blanks();
            if (r.i < text.size() && text[r.i] == '=') {
                ++r.i;
            } else if (r.word("LIKE")) {
                c.like = true;
            } else {
                return false;
            }
            if (!r.literal(c.value))
                return false;
            q.where.push_back(std::move(c));
        } while (r.word("AND"));
    }
    r.blanks();
    // Trailing text after the last clause rejects the query.
    return r.i == text.size();
}

bool Matches(const wmi::Object& o, const Query& q)
{
    for (const auto& c : q.where) {
        const wmi::Property* p = o.find(c.property);
        // A missing, null or array property fails the whole query, whatever the operator.
        if (!p || p->value.null || p->value.array)
            return false;
        const std::string& v = p->value.text();
        if (c.like ? !like(v, 0, c.value, 0) : LowerText(v) != LowerText(c.value))
            return false;
    }
    return true;
}

wmi::Object Project(const wmi::Object& o, const Query& q)
{
    if (q.all)
        return o;
    // Copying first keeps everything but the properties, which follow in the object's order, not
    // the SELECT order.
    wmi::Object out = o;
    out.properties.clear();
    for (const auto& p : o.properties)
        for (const auto& s : q.select)
            if (LowerText(s) == LowerText(p.name))
                out.properties.push_back(p);
    return out;
}

} // namespace hypervsim
