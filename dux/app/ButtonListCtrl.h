// The list of source VMs on the new-VM settings pages: a report list whose
// last column holds a button per row, drawn by the list itself ("Configure",
// or "Edit" once the row's VM is configured), with hot tracking and rows
// reordered by dragging. It tells its parent of a button click and of a
// move by two messages.
#pragma once

#include <afxcmn.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// wParam: the row whose button was clicked.
#define WM_BUTTONLIST_ACTION (WM_USER + 1001)
// wParam: (new row << 16) | old row, after a row was moved by drag and drop.
#define WM_BUTTONLIST_MOVED (WM_USER + 1002)

class CButtonListCtrl : public CListCtrl {
public:
    CButtonListCtrl();
    ~CButtonListCtrl() override;

    // Once the control's window exists: icons, report view, the four columns.
    void Init();
    // The row's VM is configured: its status reads so and its button "Edit".
    void SetConfigured(int row);
    void MoveItem(int from, int to);
    // Replaces the configured rows (the parent's order after a move).
    void SetConfiguredRows(std::vector<int> rows) { m_configured = std::move(rows); }

    int HotRow() const { return m_hotRow; }
    bool Dragging() const { return m_dragging; }
    // The rectangle of a row's button as last drawn (empty when not drawn).
    CRect ButtonRect(int row) const;

protected:
    afx_msg void OnCustomDraw(NMHDR* header, LRESULT* result);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
    afx_msg void OnMouseLeave();
    DECLARE_MESSAGE_MAP()

private:
    bool IsConfigured(int row) const;
    // The row whose button holds the point (-1 for none).
    int ButtonAt(CPoint point);
    int RowAt(CPoint point);
    void StartDrag(int row, CPoint point);
    void EndDrag();
    void CreateDragImage(int row);
    void Renumber();
    void CopyRow(int row, std::vector<std::wstring>& texts, int& image);

    std::wstring m_buttonText;
    std::map<int, CRect> m_buttonRects;
    std::vector<int> m_configured;
    int m_hotRow = -1;
    bool m_trackingLeave = false;
    bool m_dragging = false;
    int m_dragRow = -1;
    std::unique_ptr<CImageList> m_dragImage;
    CImageList m_icons;
    CPoint m_pressPoint;
    bool m_pressPending = false;
};
