#include "dux/texts/LanguageManager.h"

#include "dux/texts/TextCodec.h"
#include "dux/texts/Resources.h"

#include <tinyxml.h>
#include <windows.h>

namespace {

// The narrow table holds its texts in the ANSI code page; characters the page
// lacks become its default character.
std::string ToAnsi(const std::wstring& text)
{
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

template <class Char> std::basic_string<Char> Asterisks(const char* id)
{
    std::basic_string<Char> text(1, Char('*'));
    for (const char* p = id; *p; ++p)
        text += Char(static_cast<unsigned char>(*p));
    text += Char('*');
    return text;
}

} // namespace

template <class Char> int BasicLanguage<Char>::Fail(const std::string& text, uint32_t code)
{
    m_errorText = text;
    m_errorCode = code;
    return -1;
}

template <class Char> int BasicLanguage<Char>::LoadFromMemory(const char* xmlText)
{
    m_errorText.clear();
    m_errorCode = 0;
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
        if (TiXmlNode* child = phrase->FirstChild(); child && child->ToText())
            text = child->Value();
        if (id == nullptr || *id == '\0') {
            m_phrases.clear();
            return Fail(std::string("'Phrase' tag with no 'ID' attribute in element: \"") + (text ? text : "<null>") +
                            "\"",
                        LANGUAGE_ERROR_PHRASE_NO_ID);
        }
        m_phrases[id] = FromUtf8<Char>(text);
    }
    return 0;
}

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
    text = found->second;
    return known;
}

template <class Char> BasicLanguageManager<Char>& BasicLanguageManager<Char>::GetInstance()
{
    static BasicLanguageManager instance;
    return instance;
}

template <class Char> void BasicLanguageManager<Char>::LoadLanguageWhenUsed(std::string_view xmlText)
{
    LoadPending(); // an earlier one first, in its order
    std::lock_guard<std::mutex> lock(m_pendingLock);
    m_pendingText = xmlText;
    m_pending.store(true, std::memory_order_release);
}

template <class Char> void BasicLanguageManager<Char>::LoadPending()
{
    if (!m_pending.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_pendingLock);
    if (!m_pending.load(std::memory_order_relaxed))
        return; // another thread loaded it meanwhile
    const std::string text(m_pendingText);
    Load(text.c_str());
    MakeEnglishCurrent();
    m_pendingText = {};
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
    int result = language->LoadFromMemory(xmlText);
    if (result != 0) {
        m_errorText = language->GetErrorText();
        m_errorCode = language->GetErrorCode();
        return result;
    }
    if (m_languages.count(language->GetName()) != 0) {
        m_errorText = "This language already loaded";
        m_errorCode = LANGUAGE_ERROR_ALREADY_LOADED;
        return -1;
    }
    Text name = language->GetName();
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
    LoadPending();
    return m_errorText;
}

template <class Char> uint32_t BasicLanguageManager<Char>::GetErrorCode()
{
    LoadPending();
    return m_errorCode;
}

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
        std::string copy(text);
        LanguageManager::GetInstance().LoadLanguage(copy.c_str());
        LanguageManagerA::GetInstance().LoadLanguageWhenUsed(text);
    } else {
        LanguageManagerA::GetInstance().SetDefaultLanguage();
    }
    LanguageManager::GetInstance().SetDefaultLanguage();
    return found;
}
