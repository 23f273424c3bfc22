// The framework's afxdlgs header: its classes live in afxwin.h here.
#ifndef MFC_AFXDLGS_H
#define MFC_AFXDLGS_H
#include "afxwin.h"
#endif
