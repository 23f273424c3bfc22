// The framework's afxext header: its classes live in afxwin.h here.
#ifndef MFC_AFXEXT_H
#define MFC_AFXEXT_H
#include <afxwin.h>
#endif
