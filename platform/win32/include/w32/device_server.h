/*
 * The serving side of device files: a driver host offers a device NAME, which
 * user programs open as "\\.\NAME" with CreateFile. Each open is one
 * connection over a Unix socket in the runtime folder (W32_RUNTIME_DIR);
 * ReadFile, WriteFile, DeviceIoControl and CloseHandle arrive as requests.
 *
 * Every request is completed once with W32CompleteDeviceRequest, from the
 * dispatch callback or later from any thread. The client turns the
 * completion into its Win32 result by the table in docs/win32.md:
 * information always reaches the caller's byte count, output bytes reach its
 * buffer unless the status is an error.
 */
#ifndef W32_DEVICE_SERVER_H
#define W32_DEVICE_SERVER_H

#include <windows.h>
#include <ntstatus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Request kinds, numbered as the I/O manager's major functions. */
#define W32_DEVICE_CREATE 0x00
#define W32_DEVICE_CLOSE 0x02 /* the handle is closed, or its process ended */
#define W32_DEVICE_READ 0x03
#define W32_DEVICE_WRITE 0x04
#define W32_DEVICE_IOCTL 0x0e

typedef struct W32_DEVICE_REQUEST {
  ULONG MajorFunction;
  ULONG IoControlCode; /* W32_DEVICE_IOCTL */
  ULONG DesiredAccess; /* W32_DEVICE_CREATE: CreateFile's access and share mode */
  ULONG ShareMode;
  /* One buffer of max(input, output) bytes that holds the input, as the
     system buffer of a buffered request: a write's data, an ioctl's input,
     or the present contents of a read's buffer. The reply's output bytes are
     taken from its start. */
  void* Buffer;
  ULONG InputLength;
  ULONG OutputLength;
  DWORD ClientProcessId;
  void* FileContext; /* the server's own value for this open; kept across requests */
} W32_DEVICE_REQUEST;

typedef void (*W32_DEVICE_DISPATCH)(void* context, W32_DEVICE_REQUEST* request);

typedef struct W32_DEVICE_SERVER W32_DEVICE_SERVER;

/* Starts serving NAME (its own threads call dispatch). NULL on failure, with
   GetLastError set (ERROR_ALREADY_EXISTS when a live server has the name). */
W32_DEVICE_SERVER* W32CreateDeviceServer(LPCSTR name, W32_DEVICE_DISPATCH dispatch, void* context);

/* Completes a request: status, information (the caller's byte count) and the
   first outputBytes bytes of request->Buffer (at most OutputLength). A CREATE
   that does not succeed refuses the open; a CLOSE's results are ignored. */
void W32CompleteDeviceRequest(W32_DEVICE_REQUEST* request, NTSTATUS status, ULONG_PTR information, ULONG outputBytes);

/* Stops serving: every open of the device fails as a removed device does. */
void W32DeleteDeviceServer(W32_DEVICE_SERVER* server);

/* The Win32 error a status gives a caller (ERROR_SUCCESS for a success). */
DWORD W32StatusToError(NTSTATUS status);

/* Whether an event is signalled, without changing it (a driver host's
   KeReadStateEvent); FALSE for a handle that is not an event. */
BOOL W32EventIsSet(HANDLE event);

#ifdef __cplusplus
}
#endif

#endif /* W32_DEVICE_SERVER_H */
