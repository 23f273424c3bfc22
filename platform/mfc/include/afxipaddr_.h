// The IP address control (window class SysIPAddress32): four fields of 0 to
// 255. Included by afxcmn.h.
#ifndef MFC_AFXIPADDR_H
#define MFC_AFXIPADDR_H

#define WC_IPADDRESS L"SysIPAddress32"

#define IPM_CLEARADDRESS (WM_USER + 100)
#define IPM_SETADDRESS (WM_USER + 101)
#define IPM_GETADDRESS (WM_USER + 102)
#define IPM_SETRANGE (WM_USER + 103)
#define IPM_SETFOCUS (WM_USER + 104)
#define IPM_ISBLANK (WM_USER + 105)

#define IPN_FIRST (0U - 860U)
#define IPN_FIELDCHANGED (IPN_FIRST - 0)

#define MAKEIPRANGE(low, high) ((LPARAM)(WORD)(((BYTE)(high) << 8) + (BYTE)(low)))
#define MAKEIPADDRESS(b1, b2, b3, b4) \
  ((LPARAM)(((DWORD)(b1) << 24) + ((DWORD)(b2) << 16) + ((DWORD)(b3) << 8) + ((DWORD)(b4))))
#define FIRST_IPADDRESS(x) (((x) >> 24) & 0xff)
#define SECOND_IPADDRESS(x) (((x) >> 16) & 0xff)
#define THIRD_IPADDRESS(x) (((x) >> 8) & 0xff)
#define FOURTH_IPADDRESS(x) ((x)&0xff)

// IPN_FIELDCHANGED: a field was left after a change (iValue -1 when blank);
// the parent may change iValue, which the field then shows.
typedef struct tagNMIPADDRESS {
  NMHDR hdr;
  int iField;
  int iValue;
} NMIPADDRESS, *LPNMIPADDRESS;

// Typing: digits only; '.' (or a blank) goes to the next field, as does a
// third digit; a value above the field's range becomes its upper end when
// the field is left. Each change sends EN_CHANGE to the parent.
class CIPAddressCtrl : public CWnd {
  DECLARE_DYNAMIC(CIPAddressCtrl)
 public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  BOOL IsBlank() const;
  void ClearAddress();
  // The number of fields that are not blank (blank fields read as 0).
  int GetAddress(BYTE& nField0, BYTE& nField1, BYTE& nField2, BYTE& nField3) const;
  int GetAddress(DWORD& dwAddress) const;
  void SetAddress(DWORD dwAddress);
  void SetAddress(BYTE nField0, BYTE nField1, BYTE nField2, BYTE nField3);
  void SetFieldFocus(WORD nField);
  void SetFieldRange(int nField, BYTE nLower, BYTE nUpper);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;  // the IPM_ messages
};

// The address as a DWORD (MAKEIPADDRESS order).
void AFXAPI DDX_IPAddress(CDataExchange* pDX, int nIDC, DWORD& value);

#endif
