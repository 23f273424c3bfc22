/*
 * Starting programs and waiting for them: CreateProcess, the process
 * handle (WaitForSingleObject waits for the end, GetExitCodeProcess reads
 * the exit code). Included by <windows.h>.
 *
 * The command line is split into an argument vector by the Windows rules
 * (blanks separate, "..." groups, \" is a quote) and the program is started
 * directly, never through a shell.
 */
#ifndef W32_PROCESSTHREADSAPI_H
#define W32_PROCESSTHREADSAPI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STILL_ACTIVE 259L
#define ERROR_DIRECTORY 267L
#define ERROR_BAD_EXE_FORMAT 193L

#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#define NORMAL_PRIORITY_CLASS 0x00000020
#define STARTF_USESHOWWINDOW 0x00000001

/* The start-up record, with its strings of either width. */
#define W32_STARTUPINFO_FIELDS_(STR) \
  DWORD cb;                          \
  STR lpReserved;                    \
  STR lpDesktop;                     \
  STR lpTitle;                       \
  DWORD dwX;                         \
  DWORD dwY;                         \
  DWORD dwXSize;                     \
  DWORD dwYSize;                     \
  DWORD dwXCountChars;               \
  DWORD dwYCountChars;               \
  DWORD dwFillAttribute;             \
  DWORD dwFlags;                     \
  WORD wShowWindow;                  \
  WORD cbReserved2;                  \
  LPBYTE lpReserved2;                \
  HANDLE hStdInput;                  \
  HANDLE hStdOutput;                 \
  HANDLE hStdError;
typedef struct _STARTUPINFOA {
  W32_STARTUPINFO_FIELDS_(LPSTR)
} STARTUPINFOA, *LPSTARTUPINFOA;
typedef struct _STARTUPINFOW {
  W32_STARTUPINFO_FIELDS_(LPWSTR)
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* lpApplicationName NULL: the program is the first argument of the command
   line. A name without a folder is looked for in the program's folder, the
   current folder (or lpCurrentDirectory) and PATH; a missing ".exe" is
   tried without it. lpCurrentDirectory NULL keeps the caller's folder.
   Inherited handles, environment blocks and creation flags are not used.
   Errors: ERROR_FILE_NOT_FOUND (no such program), ERROR_PATH_NOT_FOUND (no
   such folder), ERROR_DIRECTORY (a bad working folder), ERROR_ACCESS_DENIED. */
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
/* STILL_ACTIVE while the process runs; its exit status once it ended (a
   process ended by signal n gives 128 + n, as a shell reports it). */
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE Process);

#define CreateProcess CreateProcessA
typedef STARTUPINFOA STARTUPINFO;
typedef LPSTARTUPINFOA LPSTARTUPINFO;

#ifdef __cplusplus
}
#endif

#endif /* W32_PROCESSTHREADSAPI_H */
