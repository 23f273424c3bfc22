// The phrase tables: loading, refusals, lookups and the embedded resource.
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Resources.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace {

// A small table that packs the reading rules into a few phrases: entities, an empty phrase, spaces
// around the "=", runs of spaces inside a text, two- and three-byte UTF-8, and one ID given twice,
// which must not make the load fail. Its language is named English, which the tests for
// SetDefaultLanguage and for a repeated load rely on.
const char* kSmall = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<Language name=\"English\" write=\"English\">\r\n"
                     "  <!-- Property Sheet begin -->\r\n"
                     "  <Phrase ID=\"IDS_NEXT_BUTTON_CAPTION\">&amp;Next &gt;</Phrase>\r\n"
                     "  <Phrase ID = \"IDS_X_SUBTITLE\"></Phrase>\r\n"
                     "  <Phrase ID=\"IDS_SPACES\">  two    words  </Phrase>\r\n"
                     "  <Phrase ID=\"IDS_ACCENT\">caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD</Phrase>\r\n"
                     "  <Phrase ID=\"IDS_NEXT_BUTTON_CAPTION\">&amp;Next &gt;</Phrase>\r\n"
                     "</Language>\r\n";

// Both managers are single instances shared by the whole process, so a language or an error left
// by one test would show in the next. Resetting them before and after keeps the tests independent
// of their order.
struct Fresh : ::testing::Test {
    void SetUp() override
    {
        LanguageManager::GetInstance().Reset();
        LanguageManagerA::GetInstance().Reset();
    }
    // Also clears up after a test that stopped early at a failed ASSERT, since TearDown still runs
    // then.
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(Fresh, LooksUpPhrases)
{
    auto& manager = LanguageManager::GetInstance();
    // Without a language the answer is an empty text; the "*ID*" marker checked below appears only
    // once a language is loaded.
    EXPECT_STREQ(manager.GetText("IDS_NEXT_BUTTON_CAPTION"), L""); // no language yet
    ASSERT_EQ(manager.LoadLanguage(kSmall), 0) << manager.GetErrorText();
    EXPECT_STREQ(manager.GetText("IDS_NEXT_BUTTON_CAPTION"), L"&Next >");
    EXPECT_STREQ(manager.GetText("IDS_X_SUBTITLE"), L"");
    // Blanks at both ends go and each inner run shrinks to one: "  two    words  " becomes "two
    // words".
    EXPECT_STREQ(manager.GetText("IDS_SPACES"), L"two words");
    EXPECT_STREQ(manager.GetText("IDS_ACCENT"), L"caf\u00e9 \u20ac \u4e2d");
    // An ID the table lacks comes back between asterisks, so that a missing phrase shows up on
    // screen as its own name.
    const wchar_t* unknown = manager.GetText("IDS_UNKNOWN");
    EXPECT_STREQ(unknown, L"*IDS_UNKNOWN*");
    // Compares the two pointers, not their characters: the second lookup must return the very
    // string stored by the first, so a caller may keep the pointer across lookups.
    EXPECT_EQ(manager.GetText("IDS_UNKNOWN"), unknown); // stored once
    std::wstring text;
    // The first lookup of a missing ID returns false yet still fills text with the marker and
    // stores it. The same call two lines below therefore finds an entry and returns true, so false
    // means "missing and not asked for before".
    EXPECT_FALSE(manager.GetCurrentLanguage()->GetText("IDS_OTHER", text));
    EXPECT_EQ(text, L"*IDS_OTHER*");
    EXPECT_TRUE(manager.GetCurrentLanguage()->GetText("IDS_OTHER", text));
    EXPECT_EQ(manager.GetCurrentName(), L"English"); // first language is current
}

TEST_F(Fresh, NarrowTableUsesTheAnsiCodePage)
{
    // Loads the same UTF-8 source as the wide test, but the phrases come out in a single-byte code
    // page: the e-acute as E9, the euro sign as 80, and a character with no place there as "?".
    auto& manager = LanguageManagerA::GetInstance();
    ASSERT_EQ(manager.LoadLanguage(kSmall), 0);
    EXPECT_TRUE(manager.SetDefaultLanguage());
    // e-acute and the euro sign exist in the code page, the CJK sign does not.
    EXPECT_STREQ(manager.GetText("IDS_ACCENT"), "caf\xE9 \x80 ?");
    // The marker for a missing ID works in the narrow table too.
    EXPECT_STREQ(manager.GetText("IDS_NONE"), "*IDS_NONE*");
    EXPECT_STREQ(manager.GetCurrentLanguage()->GetTextA("IDS_ACCENT"), "caf\xE9 \x80 ?");
}

TEST_F(Fresh, Refusals)
{
    // Two kinds of failure are told apart by the result: 1 when the text is not well-formed XML,
    // with the parser's own code and message, and -1 when the XML is sound but is no usable table.
    // An empty name or ID counts as a missing one, and a phrase without an ID is reported by its
    // text, or by "<null>" when it has none.
    struct Case {
        const char* xml;
        int result;
        uint32_t code;
        const char* text; // nullptr: the parser's own text
    } cases[] = {
        {"<Language name=\"English\"><Phrase ID=\"a\">x</Language>", 1, 0, nullptr},
        {"<Other/>", -1, LANGUAGE_ERROR_NO_LANGUAGE_TAG, "Cannot find 'Language' tag"},
        {"<Language><Phrase ID=\"a\">x</Phrase></Language>", -1, LANGUAGE_ERROR_NO_NAME,
         "No 'name' attribute in 'Language' tag"},
        {"<Language name=\"\"/>", -1, LANGUAGE_ERROR_NO_NAME, "No 'name' attribute in 'Language' tag"},
        {"<Language name=\"E\"><Phrase ID=\"a\">x</Phrase><Phrase>lost</Phrase></Language>", -1,
         LANGUAGE_ERROR_PHRASE_NO_ID, "'Phrase' tag with no 'ID' attribute in element: \"lost\""},
        {"<Language name=\"E\"><Phrase ID=\"\"/></Language>", -1, LANGUAGE_ERROR_PHRASE_NO_ID,
         "'Phrase' tag with no 'ID' attribute in element: \"<null>\""},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty manager, so the code, the text and the missing language
        // checked below come from this load and not from the one before.
        LanguageManager::GetInstance().Reset();
        auto& manager = LanguageManager::GetInstance();
        EXPECT_EQ(manager.LoadLanguage(c.xml), c.result) << c.xml;
        if (c.text) {
            EXPECT_EQ(manager.GetErrorCode(), c.code) << c.xml;
            EXPECT_EQ(manager.GetErrorText(), c.text) << c.xml;
        } else {
            // The parser's code and wording belong to the XML library, so the test asks only that
            // both are there.
            EXPECT_NE(manager.GetErrorCode(), 0u);
            EXPECT_FALSE(manager.GetErrorText().empty());
        }
        // A refused table is dropped whole: in the "lost" case the phrase "a" before the fault was
        // good, yet no language becomes current.
        EXPECT_EQ(manager.GetCurrentLanguage(), nullptr) << c.xml;
    }
}

TEST_F(Fresh, SecondLoadOfOneLanguageIsRefused)
{
    auto& manager = LanguageManager::GetInstance();
    ASSERT_EQ(manager.LoadLanguage(kSmall), 0);
    // Kept as a pointer, so that the checks below show that neither a refused load nor a second
    // language replaces the current object.
    Language* first = manager.GetCurrentLanguage();
    // The table is refused by its language name, although the text is the one that loaded a moment
    // ago.
    EXPECT_EQ(manager.LoadLanguage(kSmall), -1);
    EXPECT_EQ(manager.GetErrorCode(), LANGUAGE_ERROR_ALREADY_LOADED);
    EXPECT_EQ(manager.GetErrorText(), "This language already loaded");
    EXPECT_EQ(manager.GetCurrentLanguage(), first);
    // Another name is accepted, even with no phrases at all, and is added without becoming
    // current.
    EXPECT_EQ(manager.LoadLanguage("<Language name=\"Deutsch\"/>"), 0);
    EXPECT_EQ(manager.GetCurrentLanguage(), first); // still the first
}

TEST_F(Fresh, SetDefaultLanguageNeedsEnglish)
{
    auto& manager = LanguageManager::GetInstance();
    ASSERT_EQ(manager.LoadLanguage("<Language name=\"Deutsch\"><Phrase ID=\"a\">b</Phrase></Language>"), 0);
    // Only Deutsch is loaded, so there is no English to switch to: the call fails and leaves the
    // current language as it was.
    EXPECT_FALSE(manager.SetDefaultLanguage());
    EXPECT_EQ(manager.GetCurrentName(), L"Deutsch");
}

TEST_F(Fresh, UnknownIdsFromManyThreads)
{
    // Looking up an unknown ID writes to the table, because its marker is stored. This test has
    // four threads do that at once on the same IDs, so a lookup that changes the table without a
    // lock can fail here.
    auto& manager = LanguageManager::GetInstance();
    ASSERT_EQ(manager.LoadLanguage(kSmall), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 2000; ++i) {
                // 7 and 300 share no factor, so in 2000 rounds each thread meets all 300 IDs
                // several times. The offset t makes the threads reach the same ID at different
                // rounds: thread 0 gets 301 % 300 = 1 at i = 43, which thread 1 asks for at i = 0.
                std::string id = "IDS_U" + std::to_string((i * 7 + t) % 300);
                // The ID is plain ASCII, so widening it character by character is exact. A failed
                // ASSERT here leaves only the lambda, which ends this thread's loop and not the
                // test.
                ASSERT_EQ(std::wstring(manager.GetText(id.c_str())), L"*" + std::wstring(id.begin(), id.end()) + L"*");
            }
        });
    // The threads must be over before TearDown resets the table they read; destroying a thread
    // that was not joined would also end the process.
    for (auto& thread : threads)
        thread.join();
}

TEST_F(Fresh, TheEmbeddedEnglishTable)
{
    std::string_view bytes;
    ASSERT_TRUE(FindEmbeddedResource("XML", IDR_XML_ENGLISH, bytes));
    // The number is one the program does not hold. The argument also clears bytes, so the lookup
    // after it has to fill the view again.
    EXPECT_FALSE(FindEmbeddedResource("XML", 10000, bytes = {}));
    ASSERT_TRUE(FindEmbeddedResource("XML", IDR_XML_ENGLISH, bytes));
    // A copy, because the regex iterators and find below work on a std::string that must outlive
    // them.
    std::string text(bytes);
    // Counts the matches by walking from the first one to the end iterator.
    auto count = [&](const std::regex& pattern) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
    };
    // These totals pin the embedded table: whoever adds or removes a phrase or a comment in it has
    // to change the numbers here too.
    EXPECT_EQ(count(std::regex("<Phrase ID=")), 518);
    EXPECT_EQ(count(std::regex("<!--")), 48);
    // The table's CRLF line ends must survive the embedding, which has to keep the bytes as they
    // are.
    EXPECT_NE(text.find("\r\n"), std::string::npos);

    // One call serves both managers: the wide one is checked row by row, the narrow one by the
    // last line of the test.
    ASSERT_TRUE(LoadDefaultPhrases());
    // A sample of phrases with their exact wording, odd grammar included, since the programs show
    // them as they stand. A change to one of these texts in the table has to be made here as well.
    struct Row {
        const char* id;
        const wchar_t* text;
    } rows[] = {
        {"IDS_NEXT_BUTTON_CAPTION", L"&Next >"},
        {"IDS_BACK_BUTTON_CAPTION", L"< &Back"},
        {"IDS_IMAGE_CONVERTER_WIZARD", L"Nimbrel Dux Converter"},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM", L"Invalid parameter."},
        {"IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN", L"Error opening file"},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_OBJECT1", L"Invalid parameter. Must be object."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_OBJECT2", L"Invalid object type. Must be ot_disks or ot_volumes."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_COMMAND", L"Invalid command. Must be convert or list."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_DISK", L"Disk not found."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_VOLUME", L"Volume not found."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME", L"Invalid parameter. Must be in_file_name."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_NAME", L"Invalid parameter. Must be out_file_name."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_TYPE", L"Invalid parameter. Must be out_file_type."},
        {"IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_VM_NAME", L"Invalid parameter. Must be out_vm_name."},
        {"IDS_IMAGE_CONVERTER_ERROR_SUPPORT_ESX",
         L"Thin-provisioned disks are supported only on VMware ESXi Server. Please connect."},
        {"IDS_IMAGE_CONVERTER_ERROR_CONNECT", L"Can not connect."},
        {"IDS_IMAGE_CONVERTER_ERROR_INIT_COM", L"Failed to initialize COM library."},
        {"IDS_IMAGE_CONVERTER_ERROR_INIT_COM_SECURITY", L"Failed to initialize COM security."},
        {"IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE", L"Error opening image"},
        {"IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE", L"Error creating image"},
        {"IDS_IMAGE_CONVERTER_USERLOG_ERROR_ATTACH", L"Error attach"},
        {"IDS_IMAGE_CONVERTER_USERLOG_CONVERTING", L"Converting..."},
        {"IDS_IMAGE_CONVERTER_USERLOG_ERROR_READ_IMAGE", L"Error read file"},
        {"IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE", L"Error write file"},
        {"IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS", L"Converted successfully!"},
        {"IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR", L"Conversion failed"},
        {"IDS_CONVERTER_LOCATION_SUBTITLE", L""},
        {"IDS_CONVERTER_LOCATION_DESCRIPTION_P2V", L"Convert physical machine or disk"},
        {"IDS_CONVERTER_LOCATION_DESCRIPTION_ESXI",
         L"Virtual Disk or Virtual Machine on remote ESXi Server (version 5.5 and later versions)"},
        {"IDS_CONVERTER_FORMAT_DESCRIPTION_RAW",
         L"Raw disk image (img). This image format is suitable for Nimbrel. Disk space for this image is allocated at "
         L"the creation time and does not change."},
        {"IDS_CONVERTER_P2V_DESCRIPTION_PC", L"Migrate this physical machine to a new virtual machine"},
    };
    // The ID is added to the failure message, because a wrong text alone would not tell which row
    // it came from.
    for (const Row& row : rows)
        EXPECT_STREQ(LanguageManager::GetInstance().GetText(row.id), row.text) << row.id;
    EXPECT_STREQ(LanguageManagerA::GetInstance().GetText("IDS_CANCEL_BUTTON_CAPTION"), "Cancel");
}

namespace {

// The same table read by the document reader: a document type after the
// declaration is a node the plain reading does not take, and one the table
// ignores.
std::string ThroughTheDocumentReader(const std::string& xml)
{
    // An XML declaration must stay at the very start, so the document type goes right behind its
    // "?>". Without a declaration it goes to offset 0, or to offset 3 behind a byte order mark.
    const size_t declaration = xml.find("?>");
    const size_t bom = xml.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; // a byte order mark stays first
    const size_t at = declaration == std::string::npos ? bom : declaration + 2;
    return xml.substr(0, at) + "<!DOCTYPE Language>" + xml.substr(at);
}

std::vector<std::string> PhraseIds(const std::string& xml)
{
    // Takes the IDs from the raw text, apart from both readers, so that a phrase one of them drops
    // is still asked for. Either kind of quote and blanks around the "=" are accepted, and an ID
    // given twice is listed twice.
    std::vector<std::string> ids;
    const std::regex id("ID\\s*=\\s*[\"']([^\"']*)[\"']");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

} // namespace

// Every table is read as the document reader reads it, whichever way it is
// read: each phrase, the name and the result, for the embedded table and
// for a table of forms, the odd ones too.
TEST(PhraseTables, ReadAsTheDocumentReaderReadsThem)
{
    std::string_view embedded;
    ASSERT_TRUE(FindEmbeddedResource("XML", IDR_XML_ENGLISH, embedded));
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c -->\r\n<Language name=\"English\">\r\n";
    // Wraps phrases in a declaration, a comment and an English language element, so that a row
    // shows only the form it is about.
    auto table = [&](const std::string& phrases) { return head + phrases + "\r\n</Language>\r\n"; };
    // Rows with an expected text also fix what both readers must answer: a text behind a leading
    // comment is dropped, CDATA is kept as it stands, and of two phrases with one ID the last
    // wins. A null text leaves only the comparison of the two readers, which is also how the rows
    // with a fault in them are checked.
    struct Case {
        std::string xml;
        const char* id; // a phrase looked up, or nullptr
        const wchar_t* expected; // its text
    } cases[] = {
        {std::string(embedded), "IDS_BACK_BUTTON_CAPTION", L"< &Back"},
        {kSmall, "IDS_SPACES", L"two words"},
        {table("<Phrase ID=\"a\">  one \t\r\n two\n</Phrase>"), "a", L"one two"},
        {table("<Phrase ID=\"a\"> \r\n </Phrase>"), "a", L""},
        {table("<Phrase ID=\"a\"></Phrase>"), "a", L""},
        {table("<Phrase ID=\"a\">&amp;&lt;&gt;&quot;&apos;</Phrase>"), "a", L"&<>\"'"},
        {table("<Phrase ID=\"a\">&#x41;&#66;</Phrase>"), "a", L"AB"},
        {table("<Phrase ID=\"a\">x &other; y</Phrase>"), "a", nullptr},
        {table("<Phrase ID=\"a\"><!-- c -->x</Phrase>"), "a", L""},
        {table("<Phrase ID=\"a\"><![CDATA[<x>]]></Phrase>"), "a", L"<x>"},
        {table("<Phrase ID='a'>q</Phrase>"), "a", L"q"},
        {table("<Phrase ID = \"a\" >q</Phrase >"), "a", L"q"},
        {table("<Phrase ID=\"a\" lang=\"en\">r</Phrase>"), "a", L"r"},
        {table("<Phrase ID=\"a\">first</Phrase><Phrase ID=\"a\">last</Phrase>"), "a", L"last"},
        {table("<Phrase ID=\"a\">caf\xC3\xA9 \xE2\x82\xAC</Phrase>"), "a", L"caf\u00e9 \u20ac"},
        {table("<Phrase ID=\"a\">\xEF\xBB\xBFx</Phrase>"), "a", nullptr},
        {table("<Phrase ID=\"a\">x</Phrase><Other/>"), "a", L"x"},
        {table("<Phrase ID=\"a\">x</Phrase>") + "<!-- after -->", "a", L"x"},
        {table("<Phrase ID=\"a\">x</Phrase><Phrase>lost</Phrase>"), nullptr, nullptr},
        {table("<Phrase ID=\"a\">x</Phrase"), nullptr, nullptr},
        {"<Language name=\"E&amp;F\"><Phrase ID=\"a\">x</Phrase></Language>", "a", L"x"},
        {"\xEF\xBB\xBF<Language name=\"English\"><Phrase ID=\"a\">x</Phrase></Language>", "a", L"x"},
        {"<Language write=\"W\" name=\"English\"><Phrase ID=\"a\">x</Phrase></Language> ", "a", L"x"},
        {"<Language name=\"English\" name=\"Other\"><Phrase ID=\"a\">x</Phrase></Language>", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters, as the first row is the whole embedded table.
        SCOPED_TRACE(c.xml.substr(0, 200));
        // Two bare Language objects instead of the managers: nothing is shared between rows, and
        // the tables named English do not refuse one another.
        Language read, document;
        const int result = read.LoadFromMemory(c.xml.c_str());
        // Both readers must agree on failure as well as on success; the exact result is not fixed
        // here, only that it is the same.
        ASSERT_EQ(result, document.LoadFromMemory(ThroughTheDocumentReader(c.xml).c_str()));
        EXPECT_EQ(read.GetName(), document.GetName());
        EXPECT_EQ(read.GetErrorCode(), document.GetErrorCode());
        // A table that did not load has no phrases to compare; its result, name and error code
        // were compared above.
        if (result != 0)
            continue;
        for (const std::string& id : PhraseIds(c.xml)) {
            std::wstring a, b;
            // The returned flags must match too, not just the texts: an ID found by one reader and
            // missing in the other would differ here.
            EXPECT_EQ(read.GetText(id.c_str(), a), document.GetText(id.c_str(), b)) << id;
            EXPECT_EQ(a, b) << id;
        }
        // Guards against both readers being wrong in the same way, which the comparison above
        // cannot notice.
        if (c.id && c.expected) {
            EXPECT_STREQ(read.GetText(c.id), c.expected);
        }
    }
}

TEST_F(Fresh, TheNarrowTableIsLoadedAtItsFirstUseByEveryCall)
{
    // Each first call of the manager finds the table loaded and English current.
    std::string_view text;
    ASSERT_TRUE(FindEmbeddedResource("XML", IDR_XML_ENGLISH, text));
    auto& manager = LanguageManagerA::GetInstance();
    // One entry for each call that may come first after LoadLanguageWhenUsed. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Use {
        const char* name;
        bool (*check)(LanguageManagerA&);
    } uses[] = {
        {"GetText",
         [](LanguageManagerA& m) { return std::string(m.GetText("IDS_CANCEL_BUTTON_CAPTION")) == "Cancel"; }},
        {"GetCurrentLanguage",
         [](LanguageManagerA& m) {
             return m.GetCurrentLanguage() &&
                    std::string(m.GetCurrentLanguage()->GetText("IDS_CANCEL_BUTTON_CAPTION")) == "Cancel";
         }},
        {"GetCurrentName", [](LanguageManagerA& m) { return m.GetCurrentName() == "English"; }},
        {"SetDefaultLanguage", [](LanguageManagerA& m) { return m.SetDefaultLanguage(); }},
        {"GetErrorCode", [](LanguageManagerA& m) { return m.GetErrorCode() == 0 && m.GetCurrentName() == "English"; }},
        // A second language loaded after it: the table came first and stays current.
        {"LoadLanguage",
         [](LanguageManagerA& m) {
             // kSmall is named English as well, so its refusal as already loaded proves that the
             // waiting table was read before it. Had kSmall come first, it would have loaded with
             // result 0.
             return m.LoadLanguage(kSmall) == -1 && m.GetErrorCode() == LANGUAGE_ERROR_ALREADY_LOADED &&
                    std::string(m.GetText("IDS_CANCEL_BUTTON_CAPTION")) == "Cancel";
         }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        // Drops the table loaded by the previous entry and sets up a new waiting load, so that the
        // check below really makes the first call.
        manager.Reset();
        manager.LoadLanguageWhenUsed(text);
        EXPECT_TRUE(use.check(manager));
    }
    // Reset drops a load still waiting.
    manager.Reset();
    manager.LoadLanguageWhenUsed(text);
    manager.Reset();
    // A null language shows that the waiting table was forgotten: had it survived the Reset, this
    // very call would have loaded it.
    EXPECT_EQ(manager.GetCurrentLanguage(), nullptr);
    // Threads that ask first all at once see one load.
    manager.LoadLanguageWhenUsed(text);
    std::vector<std::thread> threads;
    // Sized beforehand so that each thread writes to its own element; strings appended from
    // several threads would need a lock.
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = manager.GetText("IDS_NEXT_BUTTON_CAPTION"); });
    for (auto& thread : threads)
        thread.join();
    // Read only after the joins, when the threads' writes are complete.
    for (const std::string& one : seen)
        EXPECT_EQ(one, "&Next >");
    // A second load of the same table would have been refused and left
    // LANGUAGE_ERROR_ALREADY_LOADED, so a code of 0 means that the threads shared one load.
    EXPECT_EQ(manager.GetErrorCode(), 0u);
}

TEST(FileVersion, FourNumbers)
{
    // Empty when the program is built without DUX_FILE_VERSION, and the pattern below then fails:
    // this test needs a build that carries a version.
    std::wstring version = GetFileVersionString();
    // The match covers the whole string, so a fifth number or a suffix fails too. Digits and dots
    // are ASCII, which makes the narrowing copy exact.
    EXPECT_TRUE(
        std::regex_match(std::string(version.begin(), version.end()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
}
