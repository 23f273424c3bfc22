/* The WinINet subset that the Azure disk endpoint reads a blob with, over the
 * WinHTTP subset (winhttp.h): InternetOpenUrlW fetches the resource in ranged
 * requests of kInternetWindow bytes (a server that ignores ranges answers the
 * whole body, up to the reply limit of WinHTTP; the status and length are
 * those of the GET of the whole resource), so a disk of any size is
 * streamed with bounded memory and InternetSetFilePointer moves the read
 * position without reading up to it. The certificate of an HTTPS server is
 * checked as in WinHTTP. The texts of the WinINet error codes (12001 to 12174)
 * are the message table of the module "wininet" (libwininet.so), read with
 * FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, ...). */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef LPVOID HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000

#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_FLAG_NUMBER 0x20000000

#ifndef FILE_BEGIN
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#endif
#ifndef INVALID_SET_FILE_POINTER
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#endif

#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_OUT_OF_HANDLES 12001
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_INTERNAL_ERROR 12004
#define ERROR_INTERNET_INVALID_URL 12005
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_INVALID_OPERATION 12016
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_INTERNET_CONNECTION_RESET 12031
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038
#define ERROR_INTERNET_INVALID_CA 12045
#define ERROR_HTTP_HEADER_NOT_FOUND 12150
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157
#define INTERNET_ERROR_LAST 12174

/* The bytes of one ranged request. */
#define INTERNET_READ_WINDOW (4u << 20)

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
/* GET of an http:// or https:// URL; extra headers (headersLength characters,
 * or (DWORD)-1) go with every request and must not hold a Range. An HTTP
 * error status is no failure: HttpQueryInfoW gives it. */
HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR context);
/* HTTP_QUERY_CONTENT_LENGTH (the length of the whole resource) or
 * HTTP_QUERY_STATUS_CODE, as wide text (bufferLength in bytes; a short or
 * missing buffer gives ERROR_INSUFFICIENT_BUFFER and the bytes needed) or with
 * HTTP_QUERY_FLAG_NUMBER as a DWORD. */
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
/* Up to toRead bytes from the read position; fewer only at the end. */
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);
/* Moves the read position; the new position's low 32 bits (high ones in *high). */
DWORD InternetSetFilePointer(HINTERNET file, LONG distance, PLONG high, DWORD moveMethod, DWORD_PTR context);
/* The status line of the calling thread's last failed HTTP reply (length in characters). */
BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD bufferLength);
BOOL InternetCloseHandle(HINTERNET handle);

#ifdef __cplusplus
}
#endif
