// The framework's afxcmn header: its classes live in afxwin.h here.
#ifndef MFC_AFXCMN_H
#define MFC_AFXCMN_H
#include "afxwin.h"
#endif
