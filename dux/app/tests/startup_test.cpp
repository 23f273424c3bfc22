// The windowed converter's start-up: its log lines in order, the title, the
// failure of a COM step, and the mutex of a second instance.
#include "dux/app/StartUp.h"
#include "dux/texts/Logger.h"
#include "dux/azure/AzureRest.h"
#include "dux/converters/AzureConverter.h"
#include "dux/texts/TextCodec.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the converter's start-up in the test process and judges it by its captured log lines, its
// failure text and the state it leaves behind. A log sink set before each test collects the lines
// in order, and the tests look them up by their start and compare positions. The COM results, the
// sink and the logger are shared by the process, so they are reset after each test.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds a pointer to this fixture, so it has to be removed before the fixture is
        // destroyed; TearDown does that first.
        nbl_logger::SetLogSink([this](int, const std::string& text) { lines.push_back(text); });
    }
    void TearDown() override
    {
        nbl_logger::SetLogSink({});
        // Puts back success for both COM steps, or a failure set by one test would stop the
        // start-up in the next.
        SetComResults(0, 0);
        nbl_logger::DestroyLogger();
    }
    size_t Find(const std::string& start) const
    {
        // Returns the index of the first line with that start, so a smaller index means logged
        // earlier.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0)
                return i;
        return std::string::npos;
    }

    w32::testing::TempDir temp{"dux_startup"};
    const fs::path dir = temp.root();
    w32::testing::ScopedEnv logDir{"DUX_LOG_DIR", dir.string() + "/"};
    std::vector<std::string> lines;
};

TEST_F(StartUp, StepsInOrderAndTheTitle)
{
    StartUpFailure failure;
    ASSERT_TRUE(InitConverter(failure));
    size_t library = Find("INFO: CDux_ConverterApp::InitInstance: SetDllDirectory: ");
    size_t version = Find("INFO: CDux_ConverterApp::InitInstance: File Version: ");
    size_t phrases = Find("INFO: CDux_ConverterApp::InitInstance: Load language IDR_XML_ENGLISH");
    size_t english = Find("INFO: CDux_ConverterApp::InitInstance: Set current language English");
    // One check is enough for all four lines: a missing line has the index npos, the largest
    // value, so the strict comparisons below fail for it once this last line is known to exist. It
    // also keeps the index into lines valid.
    ASSERT_NE(english, std::string::npos);
    EXPECT_LT(library, version);
    EXPECT_LT(version, phrases);
    EXPECT_LT(phrases, english);
    EXPECT_NE(lines[library].find("/lib"), std::string::npos);
    EXPECT_EQ(nbl_logger::GetLogger()->GetKeepCount(), 10);
    EXPECT_EQ(ConverterTitle(), L"Nimbrel Dux Converter (1.0.0.0)");
}

// The blob endpoint suffix the Azure disk endpoint takes from
// DUX_AZURE_BLOB_SUFFIX is the one the job's account lookup takes after the
// start: an endpoint of that form passes on to the account listing (here an
// unconnected converter's, which fails), one of the public cloud's form is
// then refused, and without the setting the public cloud's form holds again.
TEST_F(StartUp, TheAzureBlobSuffixSettingReachesTheAccountLookup)
{
    // The endpoints are global to the process, so the current ones are kept and put back at the
    // end.
    const AzureRest::Endpoints endpoints = AzureRest::GetEndpoints();
    // A free loopback port has no listener, so the lookup can't reach a real service.
    const std::wstring nowhere = L"https://127.0.0.1:" + std::to_wstring(w32::testing::freeLoopbackPort());
    AzureRest::SetEndpoints({nowhere, nowhere});
    VMConverter::AzureConverter azure;
    ConvertJobState state;
    state.m_pConverterOutput = &azure;
    TestPage page;
    ConversionJob job(state, page);
    const struct {
        std::optional<std::string> suffix;
        const wchar_t* endpoint;
        bool formTaken;
    } cases[] = {
        {".blob.trial.test/", L"https://duxtrial.blob.trial.test/", true},
        {".blob.trial.test/", L"https://duxtrial.blob.core.windows.net/", false},
        {std::nullopt, L"https://duxtrial.blob.trial.test/", false},
        {std::nullopt, L"https://duxtrial.blob.core.windows.net/", true},
    };
    for (const auto& c : cases) {
        // The setting lasts for one pass and must be in place before InitConverter. The third case
        // repeats the first endpoint without it, which shows that a suffix from an earlier start
        // doesn't linger.
        w32::testing::ScopedEnv suffix("DUX_AZURE_BLOB_SUFFIX", c.suffix);
        StartUpFailure failure;
        ASSERT_TRUE(InitConverter(failure));
        // Drops the start-up's lines so that the searches below see the lookup's own.
        lines.clear();
        std::wstring id;
        // The lookup fails in every case, so the return value can't tell them apart; the logged
        // error shows whether it stopped at the endpoint's form or went on to the listing.
        EXPECT_FALSE(GetAzureStorageAccountId(job, c.endpoint, id));
        const std::string label = c.suffix.value_or("(unset)") + " " + dux_formats::WideToUtf8(c.endpoint);
        EXPECT_EQ(Find("ERROR: CPPConverting::getAzureStorageAccountId: The endpoint ") == std::string::npos,
                  c.formTaken)
            << label;
        EXPECT_EQ(Find("ERROR: CPPConverting::getAzureStorageAccountId: GetDatastoreListInfo is fail") !=
                      std::string::npos,
                  c.formTaken)
            << label;
        // Ends this pass's logger, since the next pass runs the start-up again.
        nbl_logger::DestroyLogger();
    }
    AzureRest::SetEndpoints(endpoints);
}

TEST_F(StartUp, FailedComStepsStopWithTheirMessage)
{
    StartUpFailure failure;
    SetComResults(int32_t(0x80010106u), 0); // the thread's mode was set otherwise
    EXPECT_FALSE(InitConverter(failure));
    EXPECT_EQ(failure.text, "Failed to initialize COM library. Error code = 0x80010106");
    EXPECT_EQ(failure.caption, "Failed to start application");
    EXPECT_NE(Find("ERROR: CDux_ConverterApp::InitInstance: Failed to initialize COM library. Error code = 0x80010106"),
              std::string::npos);

    // The first step now succeeds, so the start-up gets as far as COM security and fails there;
    // the reused failure object must carry the new text.
    SetComResults(0, int32_t(0x80004005u));
    EXPECT_FALSE(InitConverter(failure));
    EXPECT_EQ(failure.text, "Failed to initialize COM security. Error code = 0x80004005");
}

TEST_F(StartUp, ASecondInstanceOpensTheSameMutex)
{
    void* first = CreateProgramMutex();
    void* second = CreateProgramMutex();
    ASSERT_NE(first, nullptr);
    // Creating a named mutex that already exists still returns a handle, so a second instance
    // can't be told by null, and both handles need closing.
    ASSERT_NE(second, nullptr);
    CloseHandle(second);
    CloseHandle(first);
}

} // namespace
