/*
 * Takes apart and builds short texts by plain searching, without an XML or path parser. The
 * functions share no state and can be called in any order. The bool readers write their result
 * through a reference and report by the return value whether the part they look for was there;
 * PropertyFromText also hands its raw value to decodeEntities unless it is a CDATA section.
 */
#include "dux/platforms/HyperVText.h"

#include <cwctype>

namespace hyperv {

namespace {

// Decodes &amp; &lt; &gt; &quot; &apos; and &#N; &#xH; (a reference to no
// character, or an unknown entity, stays as written).
std::wstring decodeEntities(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'&') {
            out += text[i];
            continue;
        }
        size_t semi = text.find(L';', i + 1);
        // An ampersand with no semicolon within the next 12 characters is ordinary text: it is
        // copied and the scan goes on with the character after it. The longest valid reference
        // written without leading zeros, "&#x10FFFF;", has its semicolon 9 characters on.
        if (semi == std::wstring::npos || semi - i > 12) {
            out += text[i];
            continue;
        }
        std::wstring name = text.substr(i + 1, semi - i - 1);
        wchar_t c = 0;
        if (name == L"amp")
            c = L'&';
        else if (name == L"lt")
            c = L'<';
        else if (name == L"gt")
            c = L'>';
        else if (name == L"quot")
            c = L'"';
        else if (name == L"apos")
            c = L'\'';
        else if (name.size() > 1 && name[0] == L'#') {
            bool hex = name[1] == L'x' || name[1] == L'X';
            size_t k = hex ? 2 : 1;
            unsigned long v = 0;
            bool ok = k < name.size();
            for (; k < name.size() && ok; ++k) {
                wchar_t d = name[k];
                int digit = (d >= L'0' && d <= L'9')          ? d - L'0'
                            : hex && (d >= L'a' && d <= L'f') ? d - L'a' + 10
                            : hex && (d >= L'A' && d <= L'F') ? d - L'A' + 10
                                                              : -1;
                if (digit < 0)
                    ok = false;
                else
                    v = v * (hex ? 16 : 10) + unsigned(digit);
                // Testing after each digit stops long digit runs before v can overflow.
                if (v > 0x10FFFF)
                    ok = false;
            }
            // Zero and the surrogate range name no character, so c stays 0 and the reference is
            // kept as written.
            if (ok && v != 0 && !(v >= 0xD800 && v <= 0xDFFF))
                c = wchar_t(v);
        }
        if (!c) {
            out += text[i];
            continue;
        }
        out += c;
        // Continues after the semicolon, so decoded text is not decoded again: "&amp;lt;" gives
        // "&lt;", not "<".
        i = semi;
    }
    return out;
}

} // namespace

bool PropertyFromText(const std::wstring& text, const std::wstring& name, const std::wstring& type, std::wstring& value)
{
    const std::wstring opening = L"<PROPERTY NAME=\"" + name + L"\" TYPE=\"" + type + L"\"><VALUE>";
    size_t start = text.find(opening);
    if (start == std::wstring::npos)
        return false;
    size_t from = start + opening.size();
    size_t end = text.find(L"</VALUE></PROPERTY>", start);
    // The property was found but its value is not closed: that counts as present with an empty
    // value, unlike a missing property, which returns false.
    if (end == std::wstring::npos || end < from) {
        value.clear();
        return true;
    }
    std::wstring raw = text.substr(from, end - from);
    const std::wstring cdata = L"<![CDATA[";
    if (raw.compare(0, cdata.size(), cdata) == 0) {
        // The section's text is taken literally up to the first "]]", with no entity decoding.
        size_t close = raw.find(L"]]", cdata.size());
        value = close == std::wstring::npos ? std::wstring() : raw.substr(cdata.size(), close - cdata.size());
        return true;
    }
    value = decodeEntities(raw);
    return true;
}

bool JobInstanceId(const std::wstring& path, const std::wstring& jobClass, std::wstring& id)
{
    const std::wstring marker = jobClass + L".InstanceID=\"";
    size_t at = path.find(marker);
    size_t last = path.rfind(L'"');
    // For "Job.InstanceID="7"" the marker ends at 16 and the last quote is at 17, which gives "7".
    // Without the closing quote, rfind lands on the marker's own quote at 15 and the path is
    // refused.
    if (jobClass.empty() || at == std::wstring::npos || last == std::wstring::npos || last < at + marker.size())
        return false;
    id = path.substr(at + marker.size(), last - at - marker.size());
    return true;
}

bool PathKeyValue(const std::wstring& path, const std::wstring& key, std::wstring& value)
{
    const std::wstring marker = key + L"=\"";
    size_t at = path.find(marker);
    // The key begins the path's key list or follows a dot or a comma.
    while (at != std::wstring::npos && at > 0 && path[at - 1] != L'.' && path[at - 1] != L',')
        at = path.find(marker, at + 1);
    if (key.empty() || at == std::wstring::npos)
        return false;
    std::wstring text;
    // The value is assigned only once the closing quote is reached, so an unclosed one leaves the
    // caller's string untouched.
    for (size_t i = at + marker.size(); i < path.size(); ++i) {
        if (path[i] == L'"') {
            value = text;
            return true;
        }
        // Skips the backslash and takes the next character as it is, so an escaped quote does not
        // end the value.
        if (path[i] == L'\\' && i + 1 < path.size())
            ++i;
        text += path[i];
    }
    return false;
}

bool SplitUser(const std::wstring& text, std::wstring& user, std::wstring& domain)
{
    // The backslash form is tried first: "CORP\a@b" gives domain "CORP" and user "a@b".
    size_t bs = text.find(L'\\');
    if (bs != std::wstring::npos && bs > 0) {
        domain = text.substr(0, bs);
        user = text.substr(bs + 1);
        return true;
    }
    size_t at = text.find(L'@');
    if (at != std::wstring::npos && at > 0) {
        user = text.substr(0, at);
        domain = text.substr(at + 1);
        return true;
    }
    user = text;
    domain.clear();
    return false;
}

std::wstring EscapeForWql(const std::wstring& text)
{
    // Backslashes must be doubled before quotes are escaped; in the other order the backslash put
    // before a quote would itself be doubled and the quote would end the literal. The text a"b\c
    // becomes a\"b\\c.
    std::wstring doubled;
    for (wchar_t c : text) {
        if (c == L'\\')
            doubled += L'\\';
        doubled += c;
    }
    std::wstring out;
    for (wchar_t c : doubled) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    return out;
}

unsigned long long LeadingNumber(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i]))
        ++i;
    unsigned long long n = 0;
    // Stops at the first non-digit: " 12 MB" gives 12, and "-5" gives 0 because no sign is
    // accepted.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        n = n * 10 + unsigned(text[i] - L'0');
    return n;
}

} // namespace hyperv
