// What the window tests of the converter share: the sheet run with an action
// on its first page, Next, a press of the mouse and items of a tree found by
// their text.
#pragma once

#include "dux/app/ButtonListCtrl.h"
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/wizard_fixture.h"
#include "dux/kit/ConverterKit.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sheettest {

using ::Back;
using ::Next;

// How long a wizard's job is given to end.
constexpr int kJobEndMs = 120000;

// The status the converting page ends with ("Finished", "Canceled" or
// "Error", the start of the sheet's title), or "" when it did not end in time.
inline std::wstring WaitForEnd(CPS_Dux_Converter* sheet, int timeoutMs = kJobEndMs)
{
    std::wstring status;
    mfc::testing::WaitFor(
        [&] {
            CString title;
            sheet->GetWindowText(title);
            for (const wchar_t* s : {L"Finished", L"Canceled", L"Error"})
                if (std::wstring(title.GetString()).rfind(s, 0) == 0)
                    status = s;
            return !status.empty();
        },
        timeoutMs);
    mfc::testing::Settle();
    return status;
}

// Runs the wizard with action on its first page; a confirmed Cancel ends it.
// A job still running then (the action gave up waiting for it) is cancelled
// by that Cancel and the sheet stays open: its end is waited for and Cancel
// pressed again, so that the test fails on what the action found rather
// than hanging on an open sheet.
inline void RunWizard(const std::function<void(CPS_Dux_Converter*)>& action)
{
    namespace t = mfc::testing;
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        auto* sheet = dynamic_cast<CPS_Dux_Converter*>(d.GetParent());
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        action(sheet);
        ran = true;
        t::Click(sheet, IDCANCEL);
        t::Pump();
        if (sheet->m_nFlags & WF_CONTINUEMODAL) {
            const std::wstring status = WaitForEnd(sheet);
            EXPECT_FALSE(status.empty()) << "the job did not end within " << kJobEndMs / 1000 << " s of its cancel";
            t::AnswerMessageBox(L"Are you sure?", IDYES);
            t::Click(sheet, IDCANCEL);
            t::Pump();
            if (sheet->m_nFlags & WF_CONTINUEMODAL) {
                ADD_FAILURE() << "the sheet stayed open after its job's end and a second Cancel";
                sheet->EndDialog(IDCANCEL);
            }
        }
    });
    CPS_Dux_Converter sheet(L"Dux Converter");
    sheet.DoModal();
    EXPECT_TRUE(ran);
}

// A press and release of the left button at a point of a control's client area.
inline void Press(CWnd* control, CPoint p)
{
    ::SendMessageW(control->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    ::SendMessageW(control->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    mfc::testing::Pump();
}

// The child of parent with that text (null for none).
inline HTREEITEM Child(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& text)
{
    for (HTREEITEM i = tree.GetChildItem(parent); i; i = tree.GetNextSiblingItem(i))
        if (std::wstring(tree.GetItemText(i).GetString()) == text)
            return i;
    return nullptr;
}

// The first item with that text from first on, its siblings and their subtrees.
inline HTREEITEM FindItem(CTreeCtrl& tree, HTREEITEM first, const std::wstring& text)
{
    for (HTREEITEM i = first; i; i = tree.GetNextSiblingItem(i)) {
        if (std::wstring(tree.GetItemText(i).GetString()) == text)
            return i;
        if (HTREEITEM found = FindItem(tree, tree.GetChildItem(i), text))
            return found;
    }
    return nullptr;
}

// Where a tree item's state image (its tick) is pressed.
inline CPoint StateIcon(CTreeCtrl& tree, HTREEITEM item)
{
    CRect r;
    tree.GetItemRect(item, &r, TRUE);
    return CPoint(r.left - 24, r.CenterPoint().y);
}

inline CPoint Label(CTreeCtrl& tree, HTREEITEM item)
{
    CRect r;
    tree.GetItemRect(item, &r, TRUE);
    return CPoint(r.left + 3, r.CenterPoint().y);
}

// Ticks the VM of that name on the source VM page, its lines shown in the
// info panel, saves the page's screenshot when named, and moves on by Next.
inline void TickVm(CPS_Dux_Converter* sheet, const std::wstring& name, const wchar_t* screenshot = nullptr)
{
    auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
    HTREEITEM vm = FindItem(*tree, tree->GetRootItem(), name);
    ASSERT_NE(vm, nullptr) << std::string(name.begin(), name.end());
    tree->EnsureVisible(vm);
    mfc::testing::Settle(); // laid out
    tree->SelectItem(vm); // its lines in the info panel
    mfc::testing::Pump();
    EXPECT_EQ(mfc::testing::GetText(sheet->GetActivePage(), IDC_INPUT_INFO_GROUP), L"Virtual machine");
    Press(tree, StateIcon(*tree, vm));
    EXPECT_EQ(tree->GetItemState(vm, TVIS_STATEIMAGEMASK) >> 12, 2u);
    if (screenshot) {
        EXPECT_FALSE(mfc::testing::SaveScreenshot(sheet, screenshot).empty());
    }
    Next(sheet);
}

// The pointer pressed on a control, or on a point of a window's client area
// (real input through the window system), waited for until the program has
// handled the click.
inline void PointAt(CWnd* parent, int id) { ASSERT_TRUE(mfc::testing::PointerClickHandled(parent, id)) << id; }

inline void PointAt(CWnd* window, CPoint client)
{
    window->ClientToScreen(&client);
    ASSERT_TRUE(mfc::testing::PointerClickHandled(client.x, client.y)) << client.x << "," << client.y;
}

// Text typed key by key into an edit after a click into it (the field
// starts empty).
inline void TypeInto(CWnd* parent, int id, const std::wstring& text)
{
    PointAt(parent, id);
    mfc::testing::TypeKeys(text.c_str());
    ASSERT_TRUE(mfc::testing::WaitFor([&] { return mfc::testing::GetText(parent, id) == text; }, 10000))
        << VMConverter::ToUtf8(mfc::testing::GetText(parent, id));
}

// The VM of that name ticked with the pointer on its state icon in the
// source VM page's tree.
inline void PointerTickVm(CPS_Dux_Converter* sheet, const std::wstring& name)
{
    auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
    HTREEITEM vm = FindItem(*tree, tree->GetRootItem(), name);
    ASSERT_NE(vm, nullptr) << VMConverter::ToUtf8(name);
    tree->EnsureVisible(vm);
    mfc::testing::Settle(); // the item is on the screen where the pointer goes
    PointAt(tree, StateIcon(*tree, vm));
    ASSERT_TRUE(
        mfc::testing::WaitFor([&] { return (tree->GetItemState(vm, TVIS_STATEIMAGEMASK) >> 12) == 2u; }, 10000));
}

// A press of the wizard's Next with the pointer, waited for until the page
// changes (a connection page connects on a worker thread).
inline void PointerNext(CPS_Dux_Converter* sheet)
{
    const int before = sheet->CurrentPageId();
    ASSERT_TRUE(mfc::testing::PointerClick(sheet, ID_WIZNEXT));
    mfc::testing::WaitFor([&] { return sheet->CurrentPageId() != before; }, 30000);
    mfc::testing::Settle();
}

// A press of the wizard's Back with the pointer, waited for until the page
// changes.
inline void PointerBack(CPS_Dux_Converter* sheet)
{
    const int before = sheet->CurrentPageId();
    ASSERT_TRUE(mfc::testing::PointerClick(sheet, ID_WIZBACK));
    mfc::testing::WaitFor([&] { return sheet->CurrentPageId() != before; });
    mfc::testing::Settle();
}

// A press of a settings row's button (its dialog is answered by the script).
inline void PressRowButton(CButtonListCtrl* list, int row)
{
    const CRect button = list->ButtonRect(row);
    ASSERT_FALSE(button.IsRectEmpty());
    ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON,
                   MAKELPARAM(button.CenterPoint().x, button.CenterPoint().y));
    mfc::testing::Pump();
}

// OK of a dialog that must take it: a message box instead fails the test
// and cancels the dialog.
inline void ConfirmDialog(CDialog& dlg)
{
    const size_t boxes = mfc::testing::MessageBoxes().size();
    mfc::testing::Click(&dlg, IDOK);
    if (mfc::testing::MessageBoxes().size() > boxes) {
        ADD_FAILURE() << "the dialog refused OK";
        dlg.EndDialog(IDCANCEL);
    }
}

// Captured log lines, one a line, for a failure message.
template <class Log> std::string LinesOf(const Log& log)
{
    std::string text;
    for (const std::string& line : log.Lines())
        text += line + "\n";
    return text;
}

} // namespace sheettest
