// What the whole-conversion window tests share: the converting page's end
// and the lines it shows, and a secret looked for in the log
// lines, the message boxes and the lines the job posted.
#pragma once

#include "dux/app/LocalPagesResource.h"
#include "dux/app/Wizard.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <afxcmn.h>
#include <mfc_testing.h>
#include "dux/app/tests/sheet_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace convtest {

inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The lines the converting page shows (the current page must be it).
inline std::vector<std::wstring> PostedLines(CPS_Dux_Converter* sheet)
{
    auto* list = static_cast<CListCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_CONVERT_LOG));
    std::vector<std::wstring> lines;
    for (int i = 0; list && i < list->GetItemCount(); ++i)
        lines.emplace_back(list->GetItemText(i, 1).GetString());
    return lines;
}

// The converting page's end (sheet_testing.h). A job that did not finish
// prints the lines it posted, so that a failed run says why (a bare "Error"
// tells nothing); the caller's check of the status fails the test.
inline std::wstring WaitForEnd(CPS_Dux_Converter* sheet, int timeoutMs = sheettest::kJobEndMs)
{
    const std::wstring status = sheettest::WaitForEnd(sheet, timeoutMs);
    if (status != L"Finished")
        for (const std::wstring& line : PostedLines(sheet))
            std::printf("the job said: %s\n", VMConverter::ToUtf8(line).c_str());
    std::fflush(stdout); // kept when the run is stopped at its time-out
    return status;
}

// No log line, message box or posted line holds the secret.
inline void ExpectNowhere(const std::string& secret, const VMConverter::testing::LogCapture& log,
                          const std::vector<std::wstring>& posted)
{
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& box : mfc::testing::MessageBoxes())
        EXPECT_EQ(VMConverter::ToUtf8(box.text).find(secret), std::string::npos) << VMConverter::ToUtf8(box.text);
    for (const std::wstring& line : posted)
        EXPECT_EQ(VMConverter::ToUtf8(line).find(secret), std::string::npos) << VMConverter::ToUtf8(line);
}

} // namespace convtest
