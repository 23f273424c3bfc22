// The VM list of the settings pages: its drawn buttons and their colours as
// the screen shows them, hot tracking, the click and move messages, and
// rows reordered by dragging.
#include "dux/app/ButtonListCtrl.h"
#include "dux/texts/LanguageManager.h"

#include <afxdialogex.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>
#include <wx/image.h>

#include <string>
#include <vector>

namespace {

namespace t = mfc::testing;

constexpr UINT kDialog = 9301;
constexpr int kList = 9302;

// Real modal dialog around the list control. It is the parent that receives the list's action and
// move messages, and it stores them so a test can compare them after the input.
class ListDialog : public CDialog {
public:
    ListDialog() : CDialog(kDialog) { }
    CButtonListCtrl m_list;
    // Message id and wParam in order of arrival. The tests clear it between steps, so a size of 1
    // proves that one gesture sent exactly one message.
    std::vector<std::pair<UINT, WPARAM>> messages;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // The template creates a plain list view. Subclassing routes its window messages through
        // m_list, so this has to come before Init and the row inserts, which need an attached
        // window.
        m_list.SubclassDlgItem(kList, this);
        m_list.Init();
        // Gives rows vm0, vm1 and vm2 with the numbers 1, 2 and 3. Names start at zero and numbers
        // at one, so a moved name can be told apart from a number that stayed in its place.
        for (int r = 0; r < 3; ++r) {
            const std::wstring name = L"vm" + std::to_wstring(r);
            m_list.InsertItem(r, name.c_str(), 3);
            m_list.SetItemText(r, 1, std::to_wstring(r + 1).c_str());
            m_list.SetItemText(r, 2, L"Not configured");
        }
        return TRUE;
    }
    afx_msg LRESULT OnAction(WPARAM w, LPARAM)
    {
        messages.push_back({WM_BUTTONLIST_ACTION, w});
        return 0;
    }
    afx_msg LRESULT OnMoved(WPARAM w, LPARAM)
    {
        messages.push_back({WM_BUTTONLIST_MOVED, w});
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ListDialog, CDialog)
ON_MESSAGE(WM_BUTTONLIST_ACTION, &ListDialog::OnAction)
ON_MESSAGE(WM_BUTTONLIST_MOVED, &ListDialog::OnMoved)
END_MESSAGE_MAP()

void Send(CWnd& w, UINT message, CPoint p, WPARAM flags = 0)
{
    ::SendMessageW(w.m_hWnd, message, flags, MAKELPARAM(p.x, p.y));
}

// Reads one column from top to bottom, so comparing the result with a literal vector checks the
// row order as well as the texts.
std::vector<std::wstring> Column(CListCtrl& list, int column)
{
    std::vector<std::wstring> texts;
    for (int r = 0; r < list.GetItemCount(); ++r)
        texts.emplace_back(list.GetItemText(r, column).GetString());
    return texts;
}

// A COLORREF keeps red in its lowest byte, while Shown builds its value with red on top. This
// swaps the order: RGB(0, 102, 204) becomes 0x0066CC.
unsigned Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

class ButtonList : public ::testing::Test {
protected:
    // Runs once for the suite. The template must be registered under kDialog before the first
    // ListDialog is run, because the dialog is created from that id.
    static void SetUpTestSuite()
    {
        t::InitGui();
        LoadDefaultPhrases();
        using namespace mfc::rc;
        mfc::RegisterDialog(
            {kDialog,
             WS_POPUP | WS_CAPTION | DS_SHELLFONT,
             0,
             0,
             320,
             140,
             L"VMs",
             L"MS Shell Dlg",
             8,
             {
                 CONTROL(L"", kList, WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | WS_BORDER, 7, 7, 306, 126),
             }});
    }
    void SetUp() override
    {
        t::ResetScript();
        t::EnableScript();
    }
    void TearDown() override { t::EnableScript(false); }

    // Runs the dialog with the action inside it.
    void Run(const std::function<void(ListDialog&)>& action)
    {
        ListDialog dialog;
        // Stays false if the scripted action is not reached, which would otherwise let a test pass
        // without checking anything. An ASSERT that fails in the action returns from the action
        // alone, so EndDialog still runs and DoModal returns.
        bool ran = false;
        t::OnDialog(kDialog, [&](CDialog&) {
            t::Settle();
            action(dialog);
            ran = true;
            dialog.EndDialog(IDOK);
        });
        dialog.DoModal();
        EXPECT_TRUE(ran);
    }
    // The colour the screen shows at a point of the list.
    static unsigned Shown(ListDialog& d, CPoint p, const std::wstring& name)
    {
        // Forces a repaint and lets it happen before the picture is taken; otherwise the pixel
        // could show the state before the last mouse message.
        d.m_list.Invalidate();
        t::Pump();
        const std::wstring file = t::SaveScreenshot(&d.m_list, name);
        wxImage image;
        // wxWidgets can decode PNG only once its handler is registered. The lookup keeps repeated
        // calls from adding a second one.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        // The failure value has bits above the 24 used for a colour, so it equals no result of Rgb
        // and the comparison in the test fails.
        if (file.empty() || !image.LoadFile(wxString(file), wxBITMAP_TYPE_PNG))
            return 0xFFFFFFFF;
        return (image.GetRed(p.x, p.y) << 16) | (image.GetGreen(p.x, p.y) << 8) | image.GetBlue(p.x, p.y);
    }
};

TEST_F(ButtonList, ButtonsDrawnInTheirColoursAndTheHotOneLighter)
{
    Run([&](ListDialog& d) {
        // Row 1 becomes the configured one: its text changes and its button is expected in grey,
        // while row 0 keeps the blue button. One picture thus covers both styles.
        d.m_list.SetConfigured(1);
        d.m_list.Invalidate();
        t::Pump();
        EXPECT_EQ(d.m_list.GetItemText(1, 2), L"Configured");
        const CRect blue = d.m_list.ButtonRect(0), grey = d.m_list.ButtonRect(1);
        ASSERT_FALSE(blue.IsRectEmpty());
        ASSERT_FALSE(grey.IsRectEmpty());
        EXPECT_LE(blue.Width(), 100);
        // Inside the fill, away from the text, and on the border.
        const CPoint fill0(blue.left + 3, blue.top + 3), fill1(grey.left + 3, grey.top + 3);
        EXPECT_EQ(Shown(d, fill0, L"Dux_Converter_ButtonList"), Rgb(RGB(0, 102, 204)));
        EXPECT_EQ(Shown(d, fill1, L"Dux_Converter_ButtonList"), Rgb(RGB(245, 245, 245)));
        // A point on the left edge itself, five pixels down, hits the border. The fill points lie
        // three pixels inside both edges.
        EXPECT_EQ(Shown(d, CPoint(blue.left, blue.top + 5), L"Dux_Converter_ButtonList"), Rgb(RGB(0, 76, 153)));
        EXPECT_EQ(Shown(d, CPoint(grey.left, grey.top + 5), L"Dux_Converter_ButtonList"), Rgb(RGB(200, 200, 200)));

        // The pointer over a button draws it lighter, until it leaves the list.
        Send(d.m_list, WM_MOUSEMOVE, blue.CenterPoint());
        EXPECT_EQ(d.m_list.HotRow(), 0);
        EXPECT_EQ(Shown(d, fill0, L"Dux_Converter_ButtonList_Hot"), Rgb(RGB(30, 144, 255)));
        // Going straight from one button to the other checks both halves of the change: row 1
        // becomes hot and row 0 is painted in its normal blue again.
        Send(d.m_list, WM_MOUSEMOVE, grey.CenterPoint());
        EXPECT_EQ(d.m_list.HotRow(), 1);
        EXPECT_EQ(Shown(d, fill1, L"Dux_Converter_ButtonList_Hot"), Rgb(RGB(230, 230, 230)));
        EXPECT_EQ(Shown(d, fill0, L"Dux_Converter_ButtonList_Hot"), Rgb(RGB(0, 102, 204)));
        ::SendMessageW(d.m_list.m_hWnd, WM_MOUSELEAVE, 0, 0);
        // -1 means that no row is hot.
        EXPECT_EQ(d.m_list.HotRow(), -1);
        EXPECT_EQ(Shown(d, fill1, L"Dux_Converter_ButtonList"), Rgb(RGB(245, 245, 245)));
    });
}

TEST_F(ButtonList, ClickMoveEndAndEscape)
{
    Run([&](ListDialog& d) {
        CButtonListCtrl& list = d.m_list;
        list.Invalidate();
        t::Pump();
        // A button's press goes to the parent; no drag, no selection.
        const CRect button = list.ButtonRect(2);
        ASSERT_FALSE(button.IsRectEmpty());
        Send(list, WM_LBUTTONDOWN, button.CenterPoint(), MK_LBUTTON);
        Send(list, WM_LBUTTONUP, button.CenterPoint());
        // Read straight after the button-up with no pump in between, so the message must have
        // reached the dialog by then. Its wParam is the row of the button, here 2.
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_EQ(d.messages[0], std::make_pair(UINT(WM_BUTTONLIST_ACTION), WPARAM(2)));
        EXPECT_FALSE(list.Dragging());
        EXPECT_EQ(list.GetSelectedCount(), 0u);
        d.messages.clear();

        // These rectangles are reused after the rows have been reordered. They stand for the
        // positions 0 and 2, not for particular VMs.
        CRect r0, r2;
        list.GetItemRect(0, &r0, LVIR_LABEL);
        list.GetItemRect(2, &r2, LVIR_LABEL);
        // Row 0 dropped on row 2 lands at index 1.
        Send(list, WM_LBUTTONDOWN, r0.CenterPoint(), MK_LBUTTON);
        // The press on a label alone starts the drag, before the pointer has moved.
        EXPECT_TRUE(list.Dragging());
        Send(list, WM_MOUSEMOVE, r2.CenterPoint(), MK_LBUTTON);
        Send(list, WM_LBUTTONUP, r2.CenterPoint());
        EXPECT_FALSE(list.Dragging());
        // The dragged row is put in front of the row it is dropped on. Without vm0 the list is
        // vm1, vm2; in front of vm2 means index 1.
        EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"vm1", L"vm0", L"vm2"}));
        // The number column describes the position, so it reads 1, 2, 3 after the move as before.
        EXPECT_EQ(Column(list, 1), (std::vector<std::wstring>{L"1", L"2", L"3"}));
        ASSERT_EQ(d.messages.size(), 1u);
        // The high word holds the new index and the low word the old one: from 0 to 1 gives
        // 0x10000.
        EXPECT_EQ(d.messages[0], std::make_pair(UINT(WM_BUTTONLIST_MOVED), WPARAM((1 << 16) | 0)));
        d.messages.clear();

        // Dropped below the last row: the row goes to the end.
        CRect client;
        list.GetClientRect(&client);
        // Four pixels above the bottom of the client area. Three rows have to leave blank space
        // there for this to count as below the last row.
        const CPoint below(r0.CenterPoint().x, client.bottom - 4);
        Send(list, WM_LBUTTONDOWN, r0.CenterPoint(), MK_LBUTTON);
        Send(list, WM_MOUSEMOVE, below, MK_LBUTTON);
        Send(list, WM_LBUTTONUP, below);
        // The start is vm1, vm0, vm2 from the previous drop. Taking row 0 to the end gives vm0,
        // vm2, vm1, sent as new index 2 and old index 0.
        EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"vm0", L"vm2", L"vm1"}));
        EXPECT_EQ(Column(list, 1), (std::vector<std::wstring>{L"1", L"2", L"3"}));
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_EQ(d.messages[0], std::make_pair(UINT(WM_BUTTONLIST_MOVED), WPARAM((2 << 16) | 0)));
        d.messages.clear();

        // Escape during a drag: nothing moves, nothing is sent.
        Send(list, WM_LBUTTONDOWN, r0.CenterPoint(), MK_LBUTTON);
        Send(list, WM_MOUSEMOVE, r2.CenterPoint(), MK_LBUTTON);
        EXPECT_TRUE(list.Dragging());
        ::SendMessageW(list.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_FALSE(list.Dragging());
        // The button still comes up after Escape. That late release must not finish the cancelled
        // drag, so order and message list are checked after it.
        Send(list, WM_LBUTTONUP, r2.CenterPoint());
        EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"vm0", L"vm2", L"vm1"}));
        EXPECT_TRUE(d.messages.empty());
    });
}

} // namespace
