// The pages of local and physical conversions, made for the sheet.
#pragma once

class CPS_Dux_Converter;
class CWnd;
class ICPPage;

ICPPage* NewInputFilePage();
// The labels and the first information of dialog 107 (both file pages).
void SetFilePageTexts(CWnd& page);
ICPPage* NewOutputFilePage();
// The output option pages of local files: Hyper-V, VMware, QCOW2, ESXi, VDI, raw.
void AddOptionPages(CPS_Dux_Converter& sheet);
// The physical disk, volume and whole-machine pages.
void AddPhysicalPages(CPS_Dux_Converter& sheet);
ICPPage* NewConvertingPage();
void RegisterLocalPageTemplates();

// All of the above into the sheet's page map.
void AddLocalPages(CPS_Dux_Converter& sheet);

// The three messages of the conversion job to the converting page, and the
// stop signal's.
#define WM_CONVERT_LOG (WM_USER + 1) // wParam level (1, 2), lParam wide text (freed by the page)
#define WM_CONVERT_PROGRESS (WM_USER + 2) // wParam percent
#define WM_CONVERT_END (WM_USER + 3) // lParam ConvertResult
#define WM_CONVERT_STOPPED (WM_USER + 4) // a stop signal came during the job
