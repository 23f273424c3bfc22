// The window tests' start: the window system, the English phrases, message
// boxes answered by the script, the addresses the wizard opens recorded in
// place of the browser, and environment variables set for one test.
#pragma once

#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_testing.h>

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <memory>
#include <optional>

#include <string>
#include <vector>

class WizardWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mfc::testing::InitGui();
        LoadDefaultPhrases();
    }
    // The suite's start in Windows locations of the test program's own
    // (prefix names their folder).
    static void StartSuite(const std::string& prefix)
    {
        w32::testing::processLocations(prefix);
        SetUpTestSuite();
    }
    void SetUp() override
    {
        mfc::testing::ResetScript();
        mfc::testing::EnableScript();
        SetAddressOpener([this](const std::wstring& address) { opened.push_back(address); });
    }
    void TearDown() override
    {
        SetAddressOpener({});
        mfc::testing::EnableScript(false);
    }

    // Sets an environment variable (nullopt: unsets it) until the test ends.
    void SetEnv(const std::string& name, const std::optional<std::string>& value)
    {
        env.push_back(std::make_unique<w32::testing::ScopedEnv>(name, value));
    }

    std::vector<std::wstring> opened;
    std::vector<std::unique_ptr<w32::testing::ScopedEnv>> env;
};

// The wizard's buttons pressed as a user would, and the current page.
inline void Next(CPS_Dux_Converter* sheet)
{
    mfc::testing::Click(sheet, ID_WIZNEXT);
    mfc::testing::Settle();
}

inline void Back(CPS_Dux_Converter* sheet)
{
    mfc::testing::Click(sheet, ID_WIZBACK);
    mfc::testing::Settle();
}

inline CWnd* Page(CPS_Dux_Converter* sheet) { return sheet->GetActivePage(); }
