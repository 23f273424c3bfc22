// What the new-VM dialog tests share: the toolkit and the English phrases
// started once for the test program, and the texts of a combo box.
#pragma once

#include "mfc_testing.h"

#include "dux/converters/testing/ConverterTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialogtest {

class Gui : public ::testing::Environment {
public:
    void SetUp() override
    {
        mfc::testing::InitGui();
        VMConverter::testing::LoadPhrases();
    }
};
inline const auto* const gui = ::testing::AddGlobalTestEnvironment(new Gui);

inline std::vector<std::wstring> Items(CDialog& d, int id)
{
    auto* combo = static_cast<CComboBox*>(mfc::testing::FindControl(&d, id));
    std::vector<std::wstring> items;
    for (int i = 0; i < combo->GetCount(); ++i) {
        CString text;
        combo->GetLBText(i, text);
        items.emplace_back(text.GetString());
    }
    return items;
}

}  // namespace dialogtest
