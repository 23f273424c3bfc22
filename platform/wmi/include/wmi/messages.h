/* FormatMessageW over the stand-in's message tables: the system's table
   (Win32 errors, their HRESULTs, RPC and COM codes) and the table of a module
   that exports "WmiMessageText" (the WMI utility library libwmiutils.so,
   built here, holds the WMI result codes). Messages end with "\r\n" as on
   Windows; inserts are never expanded. */
#ifndef WMI_MESSAGES_H
#define WMI_MESSAGES_H

#include <windows.h>

#include <stdarg.h>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#endif
#ifndef LANG_USER_DEFAULT
#define LANG_USER_DEFAULT 0x0400
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The message of dwMessageId into lpBuffer (nSize characters): its length,
   or 0 with ERROR_MR_MID_NOT_FOUND when the tables asked have none, or
   ERROR_INSUFFICIENT_BUFFER. */
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

/* The export of a message-table module: the UTF-8 text of code, or null. */
typedef const char* (*WmiMessageTextProc)(DWORD code);

#ifdef __cplusplus
}
#endif

#endif /* WMI_MESSAGES_H */
