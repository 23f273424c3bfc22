// Phrase tables: every text the converters show is looked up by its phrase id
// in the current language. Two process-wide managers read the same resource:
// LanguageManager with wide texts and LanguageManagerA with narrow texts in the
// ANSI code page.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TiXmlDocument;

// Error codes of a phrase resource that parsed as XML but is not a table.
constexpr uint32_t LANGUAGE_ERROR_NO_LANGUAGE_TAG = 0xE0000000;
constexpr uint32_t LANGUAGE_ERROR_NOT_ELEMENT = 0xE0000001;
constexpr uint32_t LANGUAGE_ERROR_NO_NAME = 0xE0000002;
constexpr uint32_t LANGUAGE_ERROR_PHRASE_NO_ID = 0xE0000003;
constexpr uint32_t LANGUAGE_ERROR_ALREADY_LOADED = 0xE0000004;

// The number of the English phrase resource (type "XML").
constexpr int IDR_XML_ENGLISH = 10001;

// One language's table. Char is wchar_t for the wide table, char for the
// narrow one.
template <class Char> class BasicLanguage {
public:
    using Text = std::basic_string<Char>;

    // 0 on success, 1 when the text is not well-formed XML, -1 when it is not
    // a phrase table.
    int LoadFromMemory(const char* xmlText);

    // The phrase of id; an unknown id gets "*id*", which is stored and
    // returned from then on. Never null; the text lives as long as the language.
    const Char* GetText(const char* id);
    // Copies the phrase; false (and the asterisk form) for an unknown id.
    bool GetText(const char* id, Text& text);
    // The same lookup under the name the narrow table's callers use.
    const Char* GetTextA(const char* id) { return GetText(id); }

    const Text& GetName() const { return m_name; }
    const std::string& GetErrorText() const { return m_errorText; }
    uint32_t GetErrorCode() const { return m_errorCode; }

private:
    int Parse(TiXmlDocument& document);
    int Fail(const std::string& text, uint32_t code);

    std::map<std::string, Text> m_phrases;
    // Unknown ids are inserted by any thread that looks them up.
    std::mutex m_lock;
    Text m_name;
    std::string m_errorText;
    uint32_t m_errorCode = 0;
};

using Language = BasicLanguage<wchar_t>;
using LanguageA = BasicLanguage<char>;

template <class Char> class BasicLanguageManager {
public:
    using Text = std::basic_string<Char>;

    static BasicLanguageManager& GetInstance();

    // 0 on success, 1 for text that is not XML, -1 for any other failure
    // (error text and code kept). The first language loaded becomes current.
    int LoadLanguage(const char* xmlText);
    // Loads xmlText as LoadLanguage does, and then makes "English" current,
    // when the manager is first used (any call below): a program that never
    // asks this table does not parse it. The text must outlive the manager
    // (the embedded resource).
    void LoadLanguageWhenUsed(std::string_view xmlText);
    // Makes "English" current when it is loaded; false otherwise.
    bool SetDefaultLanguage();
    // The phrase in the current language; empty when no language is current.
    const Char* GetText(const char* id);

    BasicLanguage<Char>* GetCurrentLanguage();
    const Text& GetCurrentName();
    const std::string& GetErrorText();
    uint32_t GetErrorCode();

    // Drops every language (tests start from an empty manager).
    void Reset();

private:
    // The load LoadLanguageWhenUsed left, done once by the first caller.
    void LoadPending();
    int Load(const char* xmlText);
    bool MakeEnglishCurrent();

    std::atomic<bool> m_pending{false};
    std::mutex m_pendingLock;
    std::string_view m_pendingText;
    std::map<Text, std::unique_ptr<BasicLanguage<Char>>> m_languages;
    BasicLanguage<Char>* m_current = nullptr;
    Text m_currentName;
    std::string m_errorText;
    uint32_t m_errorCode = 0;
};

using LanguageManager = BasicLanguageManager<wchar_t>;
using LanguageManagerA = BasicLanguageManager<char>;

// The phrase of id in the current wide language, copied (empty without one).
std::wstring Phrase(const char* id);

// Loads the embedded English resource into both managers and makes English
// current. False when the resource is missing (phrases are then empty). The
// narrow table, which few callers ask, is parsed at its first use.
bool LoadDefaultPhrases();
