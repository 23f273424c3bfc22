// The window tests' start: the window system, the English phrases, message
// boxes answered by the script, and the addresses the wizard opens recorded
// in place of the browser.
#pragma once

#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/texts/LanguageManager.h"

#include "mfc_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WizardWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mfc::testing::InitGui();
        LoadDefaultPhrases();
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

    std::vector<std::wstring> opened;
};

// The wizard's buttons pressed as a user would, and the current page.
inline void Next(CPS_Dux_Converter* sheet)
{
    mfc::testing::Click(sheet, ID_WIZNEXT);
    mfc::testing::Pump(50);
}

inline void Back(CPS_Dux_Converter* sheet)
{
    mfc::testing::Click(sheet, ID_WIZBACK);
    mfc::testing::Pump(50);
}

inline CWnd* Page(CPS_Dux_Converter* sheet) { return sheet->GetActivePage(); }
