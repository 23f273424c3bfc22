/*
 * ShellExecute: opening a document, a web address or a program. Included
 * by <windows.h>.
 *
 * Nothing goes through a shell: the viewer or program gets an argument
 * vector. A document or address, and the two Windows viewers the programs
 * name ("iexplore.exe", "notepad.exe"), open with the viewer program of
 * W32_VIEWER (default xdg-open) and the document as its one argument; a
 * local path with an anchor ("page.htm#24") becomes a file: address. Any
 * other program is started with its parameters split by the Windows rules.
 * The started program is not waited for.
 */
#ifndef W32_SHELLAPI_H
#define W32_SHELLAPI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HWND__* HWND;

/* Show commands (also those of the framework layer's windows). */
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

/* Greater than 32 on success; an SE_ERR_ code otherwise (GetLastError has
   the Win32 error). */
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);

#define ShellExecute ShellExecuteA

#ifdef __cplusplus
}
#endif

#endif /* W32_SHELLAPI_H */
