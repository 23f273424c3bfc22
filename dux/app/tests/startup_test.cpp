// The windowed converter's start-up: its log lines in order, the title, the
// failure of a COM step, and the mutex of a second instance.
#include "dux/app/StartUp.h"
#include "dux/texts/Logger.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        nbl_logger::SetLogSink([this](int, const std::string& text) { lines.push_back(text); });
    }
    void TearDown() override
    {
        nbl_logger::SetLogSink({});
        SetComResults(0, 0);
        nbl_logger::DestroyLogger();
    }
    size_t Find(const std::string& start) const
    {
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
    ASSERT_NE(english, std::string::npos);
    EXPECT_LT(library, version);
    EXPECT_LT(version, phrases);
    EXPECT_LT(phrases, english);
    EXPECT_NE(lines[library].find("/lib"), std::string::npos);
    EXPECT_EQ(nbl_logger::GetLogger()->GetKeepCount(), 10);
    EXPECT_EQ(ConverterTitle(), L"Nimbrel Dux Converter (1.0.0.0)");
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

    SetComResults(0, int32_t(0x80004005u));
    EXPECT_FALSE(InitConverter(failure));
    EXPECT_EQ(failure.text, "Failed to initialize COM security. Error code = 0x80004005");
}

TEST_F(StartUp, ASecondInstanceOpensTheSameMutex)
{
    void* first = CreateProgramMutex();
    void* second = CreateProgramMutex();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CloseHandle(second);
    CloseHandle(first);
}

} // namespace
