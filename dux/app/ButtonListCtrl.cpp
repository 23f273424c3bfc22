/*
 * Draws a button in the last cell of a row and turns mouse input into button clicks, hot tracking
 * and row moves. Drawing and hit testing share m_buttonRects: OnCustomDraw stores where it put a
 * button and ButtonAt looks there, so a row never painted has no button to hit. A press outside a
 * button starts a drag, and the release moves the row and sends the parent its old and new index.
 * Configured rows are kept by index and are not shifted by a move; the parent supplies the new set
 * through SetConfiguredRows.
 */
#include "dux/app/ButtonListCtrl.h"

#include "dux/app/AppIcons.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>

namespace {

// Has to match the position of the Action column inserted in Init; the code that writes cells
// likewise counts on Priority being 1 and Status 2.
constexpr int kActionColumn = 3;

struct ButtonColours {
    COLORREF fill, hot, border, text;
};
const ButtonColours kEdit = {RGB(245, 245, 245), RGB(230, 230, 230), RGB(200, 200, 200), RGB(0, 0, 0)};
const ButtonColours kConfigure = {RGB(0, 102, 204), RGB(30, 144, 255), RGB(0, 76, 153), RGB(255, 255, 255)};

} // namespace

// The list view sends NM_CUSTOMDRAW to its parent; the reflect entry brings it back here so that
// the list can paint its own buttons.
BEGIN_MESSAGE_MAP(CButtonListCtrl, CListCtrl)
ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CButtonListCtrl::OnCustomDraw)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_KEYDOWN()
ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

CButtonListCtrl::CButtonListCtrl() : m_buttonText(L"Configure") { }

CButtonListCtrl::~CButtonListCtrl() = default;

void CButtonListCtrl::Init()
{
    // The icons have to be registered before the loop below asks for them by id.
    RegisterAppIcons();
    CWinApp* app = AfxGetApp();
    m_icons.Create(16, 16, ILC_COLOR32, 0, 4);
    // The order fixes the image index that rows use: host 0, folder 1, open folder 2, VM 3, file
    // 4, running VM 5.
    for (UINT id :
         {IDI_TREE_HOST, IDI_TREE_FOLDER, IDI_TREE_FOLDER_OPEN, IDI_TREE_VM, IDI_TREE_FILE, IDI_TREE_VM_RUNNING})
        m_icons.Add(app ? app->LoadIcon(id) : ::LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
    SetImageList(&m_icons, LVSIL_SMALL);
    ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
    CRect client;
    GetClientRect(&client);
    const int w = client.Width();
    // The division comes first and drops the remainder: a client width of 510 gives a unit of 20
    // and columns of 220, 60, 100 and 140.
    InsertColumn(0, L"Input VM Name", LVCFMT_LEFT, w / 25 * 11);
    InsertColumn(1, L"Priority", LVCFMT_CENTER, w / 25 * 3);
    InsertColumn(2, L"Status", LVCFMT_CENTER, w / 25 * 5);
    InsertColumn(3, L"Action", LVCFMT_CENTER, w / 25 * 7);
    m_configured.clear();
}

void CButtonListCtrl::SetConfigured(int row)
{
    SetItemText(row, 2, Phrase("IDS_CONVERTER_NEW_VM_STATUS_CONFIGURED").c_str());
    // Adding a row twice does no harm, because the list is only searched for membership.
    m_configured.push_back(row);
    RedrawItems(row, row);
    // Paints at once instead of waiting for the next paint message, so the button changes to
    // "Edit" without delay.
    UpdateWindow();
}

bool CButtonListCtrl::IsConfigured(int row) const
{
    return std::find(m_configured.begin(), m_configured.end(), row) != m_configured.end();
}

CRect CButtonListCtrl::ButtonRect(int row) const
{
    auto it = m_buttonRects.find(row);
    return it == m_buttonRects.end() ? CRect() : it->second;
}

// Custom drawing comes in stages: the control asks before the list, before a row and before a
// cell, and goes one level deeper only if told to. The first two stages ask for more notices, and
// cells outside the action column keep the default drawing.
void CButtonListCtrl::OnCustomDraw(NMHDR* header, LRESULT* result)
{
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    *result = CDRF_DODEFAULT;
    const DWORD stage = draw->nmcd.dwDrawStage;
    if (stage == CDDS_PREPAINT || stage == CDDS_ITEMPREPAINT) {
        *result = CDRF_NOTIFYSUBITEMDRAW;
        return;
    }
    if (stage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM) || draw->iSubItem != kActionColumn)
        return;
    const int row = int(draw->nmcd.dwItemSpec);
    const CRect cell(draw->nmcd.rc);
    // The button is centred and at most 100 wide. In a cell of 140 x 20 it is 90 x 17, set 25 from
    // the left and 1 from the top.
    const int width = std::min(GetColumnWidth(kActionColumn) - 50, 100);
    const int height = cell.Height() - 3;
    const int left = cell.left + (cell.Width() - width) / 2;
    const int top = cell.top + (cell.Height() - height) / 2;
    const CRect button(left, top, left + width, top + height);
    // ButtonAt tests clicks against this rectangle, so it has to be the one painted below.
    m_buttonRects[row] = button;

    const bool configured = IsConfigured(row);
    const ButtonColours& colours = configured ? kEdit : kConfigure;
    m_buttonText = configured ? L"Edit" : L"Configure";
    CDC* dc = CDC::FromHandle(draw->nmcd.hdc);
    dc->FillSolidRect(&button, row == m_hotRow ? colours.hot : colours.fill);
    // The frame is four one-pixel bars laid over the fill, so it has to come after it.
    dc->FillSolidRect(button.left, button.top, button.Width(), 1, colours.border);
    dc->FillSolidRect(button.left, button.bottom - 1, button.Width(), 1, colours.border);
    dc->FillSolidRect(button.left, button.top, 1, button.Height(), colours.border);
    dc->FillSolidRect(button.right - 1, button.top, 1, button.Height(), colours.border);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(colours.text);
    CRect text = button;
    dc->DrawText(m_buttonText.c_str(), int(m_buttonText.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    *result = CDRF_SKIPDEFAULT;
}

// Gives -1 when the point is on no row, which callers use to tell a drop outside the rows.
int CButtonListCtrl::RowAt(CPoint point)
{
    LVHITTESTINFO hit{};
    hit.pt = point;
    SubItemHitTest(&hit);
    return hit.iItem;
}

int CButtonListCtrl::ButtonAt(CPoint point)
{
    LVHITTESTINFO hit{};
    hit.pt = point;
    SubItemHitTest(&hit);
    if (hit.iItem < 0 || hit.iSubItem != kActionColumn)
        return -1;
    auto it = m_buttonRects.find(hit.iItem);
    return it != m_buttonRects.end() && it->second.PtInRect(point) ? hit.iItem : -1;
}

void CButtonListCtrl::OnMouseMove(UINT flags, CPoint point)
{
    // The layer reports every leave of the window; the request is only noted.
    m_trackingLeave = true;
    // The distance has to be exceeded: 4 across and 2 down starts nothing, 5 across does. The row
    // is taken from where the button went down, not from where the pointer is now.
    if (m_pressPending && !m_dragging &&
        (std::abs(point.x - m_pressPoint.x) > 4 || std::abs(point.y - m_pressPoint.y) > 2)) {
        const int row = RowAt(m_pressPoint);
        if (row >= 0)
            StartDrag(row, m_pressPoint);
    }
    const int hot = ButtonAt(point);
    if (hot >= 0) {
        // Repaints just the row left and the row entered, and nothing while the pointer stays on
        // one button. m_hotRow changes before the redraw because OnCustomDraw picks the fill
        // colour by it.
        if (hot != m_hotRow) {
            const int old = m_hotRow;
            m_hotRow = hot;
            if (old >= 0)
                RedrawItems(old, old);
            RedrawItems(hot, hot);
        }
    } else if (m_hotRow >= 0) {
        const int old = m_hotRow;
        m_hotRow = -1;
        RedrawItems(old, old);
    }
    CListCtrl::OnMouseMove(flags, point);
}

void CButtonListCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    const int button = ButtonAt(point);
    if (button >= 0) {
        // The parent is told on the press, not the release. Returning before the base class keeps
        // a button click from selecting the row or starting a drag.
        if (CWnd* parent = GetParent())
            parent->SendMessage(WM_BUTTONLIST_ACTION, WPARAM(button), 0);
        return;
    }
    const int row = RowAt(point);
    if (row >= 0) {
        m_pressPoint = point;
        m_pressPending = true;
        StartDrag(row, point);
    }
    CListCtrl::OnLButtonDown(flags, point);
}

void CButtonListCtrl::StartDrag(int row, CPoint point)
{
    CreateDragImage(row);
    m_pressPoint = point;
    m_pressPending = true;
    // Without a picture, when the row had no rectangle, the drag goes on all the same. DragEnter
    // with a null window works on the desktop, hence the screen coordinates.
    if (m_dragImage) {
        m_dragImage->BeginDrag(0, CPoint(0, 0));
        CPoint screen = point;
        ClientToScreen(&screen);
        CImageList::DragEnter(nullptr, screen);
    }
    m_dragging = true;
    m_dragRow = row;
}

// Leaves m_dragRow alone, since OnLButtonUp still needs it after this call. The picture is taken
// off the screen before its image list is freed.
void CButtonListCtrl::EndDrag()
{
    if (m_dragImage) {
        CImageList::DragLeave(nullptr);
        CImageList::EndDrag();
    }
    m_dragImage.reset();
    m_dragging = false;
}

void CButtonListCtrl::OnLButtonUp(UINT flags, CPoint point)
{
    // A plain click comes through here too: press and release on the same row make target equal
    // m_dragRow, and nothing moves.
    if (m_dragging) {
        EndDrag();
        m_pressPending = false;
        const int target = RowAt(point);
        if (target >= 0 && target != m_dragRow) {
            MoveItem(m_dragRow, target);
        } else if (target < 0 && GetItemCount() > 0) {
            CRect first;
            GetItemRect(0, &first, LVIR_BOUNDS);
            // With 4 rows of height 20 the release has to be below y 105; nearer than that the
            // order stays as it was.
            if (point.y > first.Height() * (GetItemCount() + 1) + 5) {
                // Below the last row: the dragged row goes to the end.
                const int from = m_dragRow;
                std::vector<std::wstring> texts;
                int image = 0;
                CopyRow(from, texts, image);
                DeleteItem(from);
                // The count is read after the delete, so of 4 rows the moved one becomes row 3.
                const int last = InsertItem(GetItemCount(), texts[0].c_str(), image);
                for (int c = 1; c < int(texts.size()); ++c)
                    SetItemText(last, c, texts[size_t(c)].c_str());
                Renumber();
                if (CWnd* parent = GetParent())
                    parent->SendMessage(WM_BUTTONLIST_MOVED, WPARAM((last << 16) | (from & 0xFFFF)), 0);
            }
        }
    }
    m_pressPending = false;
    CListCtrl::OnLButtonUp(flags, point);
}

void CButtonListCtrl::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (key == VK_ESCAPE && m_dragging)
        EndDrag();
    CListCtrl::OnKeyDown(key, repeat, flags);
}

void CButtonListCtrl::OnMouseLeave()
{
    m_trackingLeave = false;
    // Leaving the window cancels the drag, and the rows keep their order.
    if (m_dragging) {
        EndDrag();
        m_dragRow = -1;
    }
    if (m_hotRow >= 0) {
        const int old = m_hotRow;
        m_hotRow = -1;
        RedrawItems(old, old);
    }
    CListCtrl::OnMouseLeave();
}

// Reads at least one column, so that callers can use texts[0] unchecked. The image falls back to 0
// if the row cannot be read.
void CButtonListCtrl::CopyRow(int row, std::vector<std::wstring>& texts, int& image)
{
    texts.clear();
    const int columns = std::max(GetColumnCount_(), 1);
    for (int c = 0; c < columns; ++c)
        texts.emplace_back(GetItemText(row, c).GetString());
    LVITEM item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    image = GetItem(&item) ? item.iImage : 0;
}

// Puts the row in front of the one it was dropped on. Deleting it first shifts the later rows up
// by one, hence to - 1 on the way down: in A B C D, 0 to 2 gives B A C D, and 3 to 1 gives A D B
// C.
void CButtonListCtrl::MoveItem(int from, int to)
{
    if (from == to || from == -1)
        return;
    std::vector<std::wstring> texts;
    int image = 0;
    CopyRow(from, texts, image);
    // The action cell is painted, not stored as text, so three texts are enough.
    texts.resize(3);
    DeleteItem(from);
    const int target = from < to ? to - 1 : to;
    const int row = InsertItem(target, texts[0].c_str(), image);
    for (int c = 0; c < 3; ++c)
        SetItemText(row, c, texts[size_t(c)].c_str());
    Renumber();
    // SendMessage returns after the parent has handled the move, so the redraw below already sees
    // any configured rows it has set.
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_BUTTONLIST_MOVED, WPARAM((target << 16) | (from & 0xFFFF)), 0);
    RedrawItems(std::min(from, target), std::max(from, target));
}

// Priority is simply the position from the top, counted from 1, so it is rewritten after a move.
void CButtonListCtrl::Renumber()
{
    for (int r = 0; r < GetItemCount(); ++r)
        SetItemText(r, 1, std::to_wstring(r + 1).c_str());
}

void CButtonListCtrl::CreateDragImage(int row)
{
    m_dragImage.reset();
    CRect bounds;
    if (!GetItemRect(row, &bounds, LVIR_BOUNDS))
        return;
    const int width = bounds.Width() + 20, height = bounds.Height();
    CClientDC screen(this);
    CDC memory;
    memory.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&screen, width, height);
    // The previous bitmap and font are put back at the end: a bitmap still selected into a device
    // context cannot be added to an image list.
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.FillSolidRect(0, 0, width, height, RGB(255, 255, 255));
    CFont* font = GetFont();
    CFont* oldFont = font ? memory.SelectObject(font) : nullptr;
    memory.SetTextColor(RGB(0, 0, 0));
    memory.SetBkMode(TRANSPARENT);
    for (int c = 0; c < GetColumnCount_(); ++c) {
        CRect label;
        if (!GetSubItemRect(row, c, LVIR_LABEL, label))
            continue;
        // From list to picture coordinates: a row whose top is at 60 is drawn from 0.
        label.OffsetRect(-bounds.left, -bounds.top);
        const CString text = GetItemText(row, c);
        memory.DrawText(text, &label, DT_VCENTER | DT_SINGLELINE);
    }
    if (oldFont)
        memory.SelectObject(oldFont);
    memory.SelectObject(old);
    m_dragImage = std::make_unique<CImageList>();
    m_dragImage->Create(width, height, ILC_COLOR32 | ILC_MASK, 1, 1);
    // White is the mask colour, so the background vanishes and the black text alone follows the
    // pointer.
    m_dragImage->Add(&bitmap, RGB(255, 255, 255));
}
