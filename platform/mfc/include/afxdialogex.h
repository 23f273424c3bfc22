// The framework's afxdialogex header: its classes live in afxwin.h here.
#ifndef MFC_AFXDIALOGEX_H
#define MFC_AFXDIALOGEX_H
#include <afxwin.h>
#endif
