// The framework's common controls.
#ifndef MFC_AFXCMN_H
#define MFC_AFXCMN_H
#include "afxwin.h"

#ifndef PBS_SMOOTH
#  define PBS_SMOOTH 0x01
#  define PBS_VERTICAL 0x04
#endif

// The progress bar (window class PROGRESS_CLASS). The range starts as 0..100
// and the step as 10; positions are kept inside the range. StepIt past the
// upper bound starts again at the lower bound. SetPos, OffsetPos, StepIt and
// SetStep return the previous value.
class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
 public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  void SetRange(short nLower, short nUpper);
  void SetRange32(int nLower, int nUpper);
  void GetRange(int& nLower, int& nUpper) const;
  int GetPos() const;
  int SetPos(int nPos);
  int OffsetPos(int nPos);
  int SetStep(int nStep);
  int GetStep() const;
  int StepIt();
};

#endif
