// What the new-VM dialog tests share: the toolkit and the English phrases
// started once for the test program, and the texts of a combo box.
#pragma once

#include <mfc_resource.h>
#include <mfc_testing.h>

#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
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

// A physical disk of the given size with one volume, chosen for conversion
// or not.
inline std::shared_ptr<PhysicalInfo::DiskInfo> PhysicalDisk(int64_t size, bool selected, uint32_t bytesPerSector = 512)
{
    auto d = std::make_shared<PhysicalInfo::DiskInfo>();
    d->size = size;
    d->bytesPerSector = bytesPerSector;
    auto v = std::make_shared<PhysicalInfo::VolumeInfo>();
    v->selected = selected;
    d->volumes[L"\\\\?\\Volume{x}\\"] = v;
    return d;
}

// The source VM the dialogs are shown for: "web-01" of 3072 MB, 3 processors
// and UEFI, with one disk of 10 GiB and the given provisioning per name.
template <class Vm, class Disk>
std::shared_ptr<Vm> SourceVm(std::initializer_list<const wchar_t*> diskNames, int32_t provisioning)
{
    auto vm = std::make_shared<Vm>();
    vm->m_name = L"web-01";
    vm->m_memoryMB = 3072;
    vm->m_cpuCount = 3;
    vm->m_firmware = 1;
    for (const wchar_t* name : diskNames) {
        auto disk = std::make_shared<Disk>();
        disk->m_fileName = name;
        disk->m_capacity = 10ull << 30;
        disk->m_provisioning = provisioning;
        vm->m_disks.push_back(disk);
    }
    return vm;
}

// Presses OK inside the modal loop. With a message, OK must refuse with
// exactly that one message box, and the dialog then ends with Cancel.
inline void OkOrRefusal(CDialog& d, const wchar_t* message)
{
    mfc::testing::Click(&d, IDOK);
    if (!message)
        return;
    const auto boxes = mfc::testing::MessageBoxes();
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        EXPECT_EQ(boxes[0].text, message);
    }
    d.EndDialog(IDCANCEL);
}

// Every control of the dialog stands where its template puts it.
inline void ExpectLayoutOfTemplate(CDialog& dlg, UINT templateId)
{
    const mfc::DialogTemplate* t = mfc::FindDialog(templateId);
    ASSERT_NE(t, nullptr);
    mfc::testing::OnDialog(templateId, [&](CDialog& d) {
        for (const auto& item : t->items) {
            CRect r(item.x, item.y, item.x + item.cx, item.y + item.cy);
            d.MapDialogRect(r);
            RECT got = mfc::testing::ControlRect(&d, item.id);
            EXPECT_EQ(got.left, r.left) << item.id;
            EXPECT_EQ(got.top, r.top) << item.id;
            EXPECT_EQ(got.right - got.left, r.Width()) << item.id;
        }
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

} // namespace dialogtest
