/*
 * Implements the controls that the service dialogs share and the strict number reading for entry
 * fields. The lamp is painted at the moment its state changes, on a window passed in by the
 * caller. The number edit filters typed characters and keeps its update notifications from the
 * parent. The push button turns mouse messages into pressed and released reports to a parent that
 * implements PushButtonOwner.
 */
#include "truck/ui/SharedControls.h"

#include "support/NumberText.h"

#include <cwchar>
#include <cstdlib>

std::optional<int> WholeNumber(const CString& text) {
  const support::NumberRead read =
      support::ReadNumber(std::wstring_view(text.GetString(), text.GetLength()), support::WordLimits(32, true));
  if (!read) return std::nullopt;
  return static_cast<int>(read.value);
}

// ------------------------------------------------------------------ CLed

BEGIN_MESSAGE_MAP(CLed, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

COLORREF CLed::StateColour(int state) {
  switch (state) {
    case 1:
      return RGB(255, 0, 0);
    case 2:
      return RGB(0, 255, 0);
    case 3:
      return RGB(255, 255, 255);
    case 5:
      return RGB(230, 230, 230);
    default:
      return RGB(180, 180, 180);
  }
}

void CLed::SetState(CWnd* control, int state) {
  if (state == m_state) return;
  m_state = state;
  if (!control || !control->GetSafeHwnd()) return;
  CClientDC dc(control);
  CRect rc;
  control->GetClientRect(rc);
  const COLORREF colour = StateColour(state);
  CPen pen(PS_SOLID, 1, colour);
  CBrush brush(colour);
  CPen* oldPen = dc.SelectObject(&pen);
  CBrush* oldBrush = dc.SelectObject(&brush);
  dc.Ellipse(rc);
  CPen outline(PS_SOLID, 2, RGB(100, 100, 100));
  dc.SelectObject(&outline);
  dc.Ellipse(rc);
  // The old pen and brush go back before the local ones are destroyed, because a GDI object must
  // not be deleted while it is selected.
  dc.SelectObject(oldPen);
  dc.SelectObject(oldBrush);
}

void CLed::OnPaint() {
  CPaintDC dc(this);  // validates the area; the lamp is drawn by SetState only
}

// ------------------------------------------------------------------ CNumEdit

BEGIN_MESSAGE_MAP(CNumEdit, CEdit)
ON_WM_CHAR()
ON_CONTROL_REFLECT_EX(EN_UPDATE, &CNumEdit::OnUpdateReflect)
END_MESSAGE_MAP()

void CNumEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  // This filters typing only; text pasted from the context menu does not pass here, so GetValue
  // must cope with any content.
  if ((nChar >= '0' && nChar <= '9') || nChar == '.' || nChar == '-' || nChar == VK_BACK)
    CEdit::OnChar(nChar, nRepCnt, nFlags);
}

BOOL CNumEdit::OnUpdateReflect() { return TRUE; }  // the parent never hears of it

float CNumEdit::GetValue() {
  CString text;
  GetWindowText(text);
  const wchar_t* s = text;
  wchar_t* end = nullptr;
  // Reads the longest leading number: "1.5" with scale 10 gives 15, and "12-3" gives 120.
  double v = std::wcstod(s, &end);
  if (end == s) v = 0;
  return float(v * m_scale);
}

// ------------------------------------------------------------------ CPushButton

BEGIN_MESSAGE_MAP(CPushButton, CButton)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

void CPushButton::Report(bool pressed) {
  // A parent without the interface is simply not told.
  if (auto* owner = dynamic_cast<PushButtonOwner*>(GetParent())) owner->OnPushButtonState(this, pressed);
}

void CPushButton::OnLButtonDown(UINT, CPoint) {
  // The framework's own handling is left out: no capture and no click. The
  // layer sends WM_MOUSELEAVE for every window the pointer leaves, which is
  // what the mouse-leave request asks for.
  if (m_pressed) return;
  m_pressed = true;
  Report(true);
}

void CPushButton::OnLButtonUp(UINT nFlags, CPoint point) {
  // Reported before the flag is cleared, so IsPressed() still returns true inside the owner's
  // callback; OnMouseLeave does it the other way round.
  Report(false);
  m_pressed = false;
  CButton::OnLButtonUp(nFlags, point);
}

void CPushButton::OnMouseLeave() {
  const bool wasPressed = m_pressed;
  m_pressed = false;
  if (wasPressed) Report(false);
  CButton::OnMouseLeave();
}
