// Entry controls that the service dialogs share: the indicator lamp CLed,
// the scaled number edit CNumEdit and the hold-to-activate CPushButton.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <optional>

// A field's text as one whole decimal number, read as GetDlgItemInt reads
// a field (blanks around, a sign, digits only, within int): none for any
// other text, so that a number is never taken cut to the width that stores it.
std::optional<int> WholeNumber(const CString& text);

class CLed : public CStatic {
 public:
  CLed() = default;
  // Draws the lamp in the state's colour on the control's window; nothing
  // when the state is the current one.
  void SetState(CWnd* control, int state);
  int GetState() const { return m_state; }
  static COLORREF StateColour(int state);

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  int m_state = 0;
};

class CNumEdit : public CEdit {
 public:
  // The text read as a number (0 when it is none) times the scale.
  float GetValue();

  CSpinButtonCtrl* m_spin = nullptr;
  CString m_text;
  int m_lower = 0;
  int m_upper = 0;
  int m_scale = 1;

 protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg BOOL OnUpdateReflect();
  DECLARE_MESSAGE_MAP()
};

// The parent dialog of a CPushButton is told of presses and releases.
class PushButtonOwner {
 public:
  virtual ~PushButtonOwner() = default;
  virtual void OnPushButtonState(CWnd* button, bool pressed) = 0;
};

class CPushButton : public CButton {
 public:
  bool IsPressed() const { return m_pressed; }

 protected:
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnMouseLeave();
  DECLARE_MESSAGE_MAP()

 private:
  void Report(bool pressed);
  bool m_pressed = false;
};
