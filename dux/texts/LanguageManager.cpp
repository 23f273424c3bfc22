/*
 * Reads XML phrase tables and answers lookups of their phrases by id, once for wide and once for
 * narrow text. A table goes first to the quick PlainTable reader and, if that declines, to TinyXML
 * and Parse, which fill the same name and phrase map. The manager keeps the loaded tables by name
 * and points at one current table. A table given to LoadLanguageWhenUsed is only noted; later
 * calls run LoadPending first, so it is in place before they touch the tables or the error state.
 */
#include "dux/texts/LanguageManager.h"

#include "dux/texts/TextCodec.h"
#include "dux/texts/Resources.h"

#include <tinyxml.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// The narrow table holds its texts in the ANSI code page; characters the page
// lacks become its default character.
std::string ToAnsi(const std::wstring& text)
{
    // A length of 0 is an error for WideCharToMultiByte, so empty text is answered here. The first
    // call below measures and the second fills; with an explicit length no terminator is counted,
    // so the size is exactly that of the text.
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

template <class Char> std::basic_string<Char> FromUtf8(const char* text);

template <> std::wstring FromUtf8<wchar_t>(const char* text) { return dux_formats::Utf8ToWide(text ? text : ""); }

template <> std::string FromUtf8<char>(const char* text) { return ToAnsi(dux_formats::Utf8ToWide(text ? text : "")); }

// Makes the text shown for an id that has no phrase: "IDS_X" gives "*IDS_X*". The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended when Char is wchar_t.
template <class Char> std::basic_string<Char> Asterisks(const char* id)
{
    std::basic_string<Char> text(1, Char('*'));
    for (const char* p = id; *p; ++p)
        text += Char(static_cast<unsigned char>(*p));
    text += Char('*');
    return text;
}

// A phrase table in the plain form every table of the program has: a
// declaration, comments, one Language element of double-quoted attributes
// holding only Phrase elements, each with one ID and text in which '&'
// starts one of the five named entities. Read straight from the text, the
// same as the document reader reads it (whitespace runs in a phrase's text
// condensed to one space, none at its ends; the last of two equal ids
// kept), at a fraction of its cost, which every run of a program paid at
// its start. Any other form (another node or attribute, a numeric entity,
// a byte the document reader reads another way) returns false and leaves
// the table to the document reader, which also gives the reasons of
// refusals.
class PlainTable {
public:
    // The text is not copied and must end in a null character, which stops the scans below.
    // Reading moves p forward, so an object serves for one Read.
    explicit PlainTable(const char* text) : p(text) { }

    template <class Char>
    bool Read(std::basic_string<Char>* name, std::map<std::string, std::basic_string<Char>>* phrases)
    {
        // Results gather in locals and reach the caller's name and map only after the whole text
        // has passed. A false return therefore leaves both untouched for the document reader.
        std::map<std::string, std::basic_string<Char>> read;
        std::string languageName;
        Misc();
        if (Starts("<?xml")) {
            const char* end = std::strstr(p, "?>");
            if (end == nullptr || std::find_if(p, end, [](char c) { return c == '<' || c == '>'; }) != end)
                return false;
            p = end + 2;
        }
        Misc();
        // Starts moves past the word it matches, and Space must then move too, so a longer name
        // such as "<Languages" is declined.
        if (!Starts("<Language") || !Space())
            return false;
        std::vector<std::string> seen;
        for (Space(); *p != '>'; Space()) {
            std::string attribute, value;
            if (!Name(&attribute) || !Value(&value) || std::find(seen.begin(), seen.end(), attribute) != seen.end())
                return false;
            seen.push_back(attribute);
            if (attribute == "name")
                languageName = value;
            // Attributes need whitespace between them, while '>' may follow a value directly.
            if (*p != '>' && !Space())
                return false;
        }
        ++p;
        if (languageName.empty())
            return false;
        // The loop ends with p already past "</Language". At the end of the text, or at an
        // unclosed comment where Misc stays put, the "<Phrase" test fails, so the loop cannot run
        // on.
        for (Misc(); !Starts("</Language"); Misc()) {
            std::string id, phrase;
            if (!Starts("<Phrase") || !Space() || !Starts("ID") || !Value(&id) || id.empty())
                return false;
            Space();
            // A mismatch may step p past the final null character, but the return follows at once
            // and p is not read again. A self-closing Phrase is declined here, because '/' stands
            // where '>' is expected.
            if (*p++ != '>' || !Text(&phrase) || !Starts("</Phrase"))
                return false;
            Space();
            if (*p++ != '>')
                return false;
            read[id] = FromUtf8<Char>(phrase.c_str());
        }
        Space();
        if (*p++ != '>')
            return false;
        Misc();
        if (*p != '\0')
            return false;
        *name = FromUtf8<Char>(languageName.c_str());
        // Phrases already in the caller's map stay unless the table has the same id, which
        // replaces them.
        for (auto& [id, phrase] : read)
            (*phrases)[id] = std::move(phrase);
        return true;
    }

private:
    // The cast matters: isspace is undefined for negative char values, which UTF-8 bytes can be.
    static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

    // Moves p past the word on a match and leaves it alone otherwise, so tests can be tried in
    // turn. strncmp stops at the null character and does not read beyond the text.
    bool Starts(const char* word)
    {
        const size_t n = std::strlen(word);
        if (std::strncmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }
    // True when at least one whitespace character was passed.
    bool Space()
    {
        const char* from = p;
        while (IsSpace(*p))
            ++p;
        return p != from;
    }
    // Whitespace and comments.
    void Misc()
    {
        for (Space(); std::strncmp(p, "<!--", 4) == 0; Space()) {
            const char* end = std::strstr(p + 4, "-->");
            if (end == nullptr)
                return; // the document reader's refusal
            p = end + 3;
        }
    }
    bool Name(std::string* name)
    {
        const char* from = p;
        // Any other character, such as '-' or ':', ends the name; Value then finds no '=' and the
        // table is declined.
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            ++p;
        name->assign(from, p);
        return p != from;
    }
    // = "value", with no reference or markup in the value.
    bool Value(std::string* value)
    {
        Space();
        if (*p != '=')
            return false;
        ++p;
        Space();
        if (*p != '"')
            return false;
        const char* from = ++p;
        // A '&', a '<' or the end of the text stops the scan before the closing quote, and the
        // check below then declines. An accepted value is kept byte for byte, its whitespace not
        // condensed.
        while (*p != '"' && *p != '\0' && *p != '&' && *p != '<')
            ++p;
        if (*p != '"' || !WellFormed(from, p))
            return false;
        value->assign(from, p);
        ++p;
        return true;
    }
    // A phrase's text up to the '<' that ends it, condensed.
    bool Text(std::string* text)
    {
        static const struct {
            const char* name;
            char character;
        } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        const char* from = p;
        bool space = false;
        while (*p != '<') {
            if (*p == '\0')
                return false;
            if (IsSpace(*p)) {
                // Whitespace is only remembered here and written when another character follows.
                // For "  a \n b " the leading run is dropped because the text is still empty, the
                // middle run becomes one space before 'b', and the last is never written, giving
                // "a b".
                space = !text->empty();
                ++p;
                continue;
            }
            if (space)
                *text += ' ';
            space = false;
            if (*p != '&') {
                *text += *p++;
                continue;
            }
            bool known = false;
            // Starts has moved p past the entity, and the character written is not scanned again:
            // "&amp;lt;" gives "&lt;", not "<".
            for (const auto& entity : kEntities)
                if (Starts(entity.name)) {
                    *text += entity.character;
                    known = true;
                    break;
                }
            if (!known)
                return false;
        }
        return WellFormed(from, p);
    }
    // Whole UTF-8 sequences only, and none that the document reader skips
    // as a byte order mark.
    static bool WellFormed(const char* from, const char* to)
    {
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(from);
             c < reinterpret_cast<const unsigned char*>(to);) {
            const unsigned lead = *c;
            // The lead byte gives the length of the sequence; 0 marks bytes that cannot lead one.
            // 0xEF is left out as a whole, so characters from U+F000 to U+FFFF also send the table
            // to the document reader.
            const int length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEE ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
            // The length is checked before the following bytes are read, so a sequence cut off at
            // the end is declined without reading past it.
            if (length == 0 || to - reinterpret_cast<const char*>(c) < length)
                return false;
            for (int i = 1; i < length; ++i)
                if ((c[i] & 0xC0) != 0x80)
                    return false;
            c += length;
        }
        return true;
    }

    const char* p;
};

} // namespace

// Records the error and returns -1, so that a caller can write return Fail(...). The value differs
// from the 1 that LoadFromMemory gives for a TinyXML error.
template <class Char> int BasicLanguage<Char>::Fail(const std::string& text, uint32_t code)
{
    m_errorText = text;
    m_errorCode = code;
    return -1;
}

// Returns 0 when the table is read, 1 with TinyXML's own text and number when the XML is refused,
// and -1 when Parse finds the XML sound but not a phrase table.
template <class Char> int BasicLanguage<Char>::LoadFromMemory(const char* xmlText)
{
    m_errorText.clear();
    m_errorCode = 0;
    if (PlainTable(xmlText ? xmlText : "").Read(&m_name, &m_phrases))
        return 0;
    TiXmlDocument document;
    document.Parse(xmlText ? xmlText : "", nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) {
        m_errorText = document.ErrorDesc() ? document.ErrorDesc() : "";
        m_errorCode = uint32_t(document.ErrorId());
        return 1;
    }
    return Parse(document);
}

template <class Char> int BasicLanguage<Char>::Parse(TiXmlDocument& document)
{
    TiXmlNode* root = nullptr;
    for (TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling()) {
        if (node->ValueStr() == "Language") {
            root = node;
            break;
        }
    }
    if (root == nullptr)
        return Fail("Cannot find 'Language' tag", LANGUAGE_ERROR_NO_LANGUAGE_TAG);
    // A comment whose whole text is "Language" also matches the search by value, so the node found
    // must still prove to be an element.
    TiXmlElement* language = root->ToElement();
    if (language == nullptr)
        return Fail("'Language' tag is not an Element", LANGUAGE_ERROR_NOT_ELEMENT);
    const char* name = language->Attribute("name");
    if (name == nullptr || *name == '\0')
        return Fail("No 'name' attribute in 'Language' tag", LANGUAGE_ERROR_NO_NAME);
    m_name = FromUtf8<Char>(name);

    for (TiXmlElement* phrase = language->FirstChildElement("Phrase"); phrase;
         phrase = phrase->NextSiblingElement("Phrase")) {
        const char* id = phrase->Attribute("ID");
        const char* text = nullptr;
        // Only the first child counts, and only if it is text. Otherwise text stays null, which
        // FromUtf8 turns into an empty phrase.
        if (TiXmlNode* child = phrase->FirstChild(); child && child->ToText())
            text = child->Value();
        if (id == nullptr || *id == '\0') {
            // The phrases read so far are dropped, so a refused table does not keep half its
            // content.
            m_phrases.clear();
            return Fail(std::string("'Phrase' tag with no 'ID' attribute in element: \"") + (text ? text : "<null>") +
                            "\"",
                        LANGUAGE_ERROR_PHRASE_NO_ID);
        }
        m_phrases[id] = FromUtf8<Char>(text);
    }
    return 0;
}

// A lookup can add to the map, so it needs the lock even though it looks like a read. An unknown
// id is stored in its asterisk form to give the returned pointer something lasting to point at.
// Map nodes do not move when others are added, so the pointer holds until that phrase is changed
// or the table is destroyed.
template <class Char> const Char* BasicLanguage<Char>::GetText(const char* id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_phrases.find(id);
    if (found == m_phrases.end())
        found = m_phrases.emplace(id, Asterisks<Char>(id)).first;
    return found->second.c_str();
}

template <class Char> bool BasicLanguage<Char>::GetText(const char* id, Text& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_phrases.find(id);
    bool known = found != m_phrases.end();
    if (!known)
        found = m_phrases.emplace(id, Asterisks<Char>(id)).first;
    // Copied under the lock, so the caller's text does not depend on the table afterwards.
    text = found->second;
    return known;
}

// Each Char type has its own instance, made on first use, so the wide and narrow managers share no
// tables, current language or errors.
template <class Char> BasicLanguageManager<Char>& BasicLanguageManager<Char>::GetInstance()
{
    static BasicLanguageManager instance;
    return instance;
}

template <class Char> void BasicLanguageManager<Char>::LoadLanguageWhenUsed(std::string_view xmlText)
{
    LoadPending(); // an earlier one first, in its order
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // Only the view is kept, so the characters must stay in place until LoadPending has run. The
    // flag is set after the text, with release order, so a thread that sees the flag also sees the
    // text.
    m_pendingText = xmlText;
    m_pending.store(true, std::memory_order_release);
}

// Once nothing is pending, this costs one atomic load. The flag is tested again under the lock so
// that only one of several waiting threads does the load.
template <class Char> void BasicLanguageManager<Char>::LoadPending()
{
    if (!m_pending.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_pendingLock);
    if (!m_pending.load(std::memory_order_relaxed))
        return; // another thread loaded it meanwhile
    // The copy supplies the terminating null character, which a string_view does not promise.
    const std::string text(m_pendingText);
    // Load and MakeEnglishCurrent are called rather than their public forms, which would come back
    // to LoadPending and wait for the mutex this thread already holds.
    Load(text.c_str());
    MakeEnglishCurrent();
    m_pendingText = {};
    // Cleared last: a thread that finds the flag false goes straight to the tables, so they must
    // be complete by then.
    m_pending.store(false, std::memory_order_release);
}

template <class Char> int BasicLanguageManager<Char>::LoadLanguage(const char* xmlText)
{
    LoadPending();
    return Load(xmlText);
}

template <class Char> int BasicLanguageManager<Char>::Load(const char* xmlText)
{
    m_errorText.clear();
    m_errorCode = 0;
    auto language = std::make_unique<BasicLanguage<Char>>();
    // The table is built apart from the map, so a failed load leaves the loaded languages and the
    // current one as they were.
    int result = language->LoadFromMemory(xmlText);
    if (result != 0) {
        m_errorText = language->GetErrorText();
        m_errorCode = language->GetErrorCode();
        return result;
    }
    // The first table of a name wins: loading a second "English" returns -1 and its phrases are
    // discarded.
    if (m_languages.count(language->GetName()) != 0) {
        m_errorText = "This language already loaded";
        m_errorCode = LANGUAGE_ERROR_ALREADY_LOADED;
        return -1;
    }
    Text name = language->GetName();
    // Taken before the move; the object keeps its address when the map takes ownership.
    BasicLanguage<Char>* stored = language.get();
    m_languages.emplace(name, std::move(language));
    if (m_current == nullptr) {
        m_current = stored;
        m_currentName = name;
    }
    return 0;
}

template <class Char> bool BasicLanguageManager<Char>::SetDefaultLanguage()
{
    LoadPending();
    return MakeEnglishCurrent();
}

template <class Char> bool BasicLanguageManager<Char>::MakeEnglishCurrent()
{
    // Spelled as single characters because a string literal has a fixed character type, while
    // these convert to either Char. If no English table is loaded, the current one stays.
    static const Char english[] = {'E', 'n', 'g', 'l', 'i', 's', 'h', 0};
    auto found = m_languages.find(english);
    if (found == m_languages.end())
        return false;
    m_current = found->second.get();
    m_currentName = found->first;
    return true;
}

template <class Char> const Char* BasicLanguageManager<Char>::GetText(const char* id)
{
    // Returned when no table is current, so callers get an empty text rather than null.
    static const Char empty[1] = {0};
    LoadPending();
    return m_current ? m_current->GetText(id) : empty;
}

template <class Char> BasicLanguage<Char>* BasicLanguageManager<Char>::GetCurrentLanguage()
{
    LoadPending();
    return m_current;
}

template <class Char> const typename BasicLanguageManager<Char>::Text& BasicLanguageManager<Char>::GetCurrentName()
{
    LoadPending();
    return m_currentName;
}

template <class Char> const std::string& BasicLanguageManager<Char>::GetErrorText()
{
    // Loading first lets a deferred table's failure show here, as LoadPending does not return a
    // result.
    LoadPending();
    return m_errorText;
}

template <class Char> uint32_t BasicLanguageManager<Char>::GetErrorCode()
{
    LoadPending();
    return m_errorCode;
}

// Drops the waiting text first, so a later call does not bring it back. m_current points into
// m_languages and is cleared before the map; pointers got earlier from GetText or
// GetCurrentLanguage are no longer valid afterwards.
template <class Char> void BasicLanguageManager<Char>::Reset()
{
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pendingText = {};
        m_pending.store(false, std::memory_order_release);
    }
    m_current = nullptr;
    m_currentName.clear();
    m_languages.clear();
    m_errorText.clear();
    m_errorCode = 0;
}

// The member templates are defined in this source file, so other files can link only to the types
// instantiated here.
template class BasicLanguage<wchar_t>;
template class BasicLanguage<char>;
template class BasicLanguageManager<wchar_t>;
template class BasicLanguageManager<char>;

std::wstring Phrase(const char* id) { return LanguageManager::GetInstance().GetText(id); }

bool LoadDefaultPhrases()
{
    std::string_view text;
    bool found = FindEmbeddedResource("XML", IDR_XML_ENGLISH, text);
    if (found) {
        // LoadLanguage needs a null-terminated text, hence the copy. The narrow manager gets the
        // view itself, because it reads the text only on first use, after this copy is gone.
        std::string copy(text);
        LanguageManager::GetInstance().LoadLanguage(copy.c_str());
        LanguageManagerA::GetInstance().LoadLanguageWhenUsed(text);
    } else {
        LanguageManagerA::GetInstance().SetDefaultLanguage();
    }
    LanguageManager::GetInstance().SetDefaultLanguage();
    // Tells whether the resource was found; how the wide load went is left in that manager's
    // GetErrorCode.
    return found;
}
