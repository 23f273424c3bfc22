/*
 * kvxlib.c - the run-time binding of the CAN interface library kvxwin.
 *
 * Every open loads the library once more, so that each open channel holds one
 * reference to it; the matching close releases it. While no channel is open
 * through the binding the forwarders answer -52 (or null).
 *
 * The binding takes no lock: channels are opened and closed from one thread,
 * and the forwarders run only while their channel is open. The entry table is
 * written only while nothing is bound, before the bound flag is published.
 */
#include "kvxlib.h"

#include <stdatomic.h>
#include <stddef.h>

#include <windows.h>

/* Each index must stand at the same place as its name in entry_names. For example E_Control is 5
   and entry_names[5] is "KVX_Control". If the two orders drift apart, the code still compiles, but
   a forwarder then calls a different function through its own signature. */
enum {
    E_OpenChannel,
    E_CloseChannel,
    E_GetInitParamsPtr,
    E_CANInit,
    E_CANExit,
    E_Control,
    E_GetInfo,
    E_GetCANState,
    E_ClearMSGQueue,
    E_ClearCMDQueue,
    E_GetMSGQueueCnt,
    E_SendMsg,
    E_SendRTR,
    E_SendXMsg,
    E_SendXRTR,
    E_WaitForMType,
    E_WaitForEvent,
    E_AddHandler,
    E_RemoveHandler,
    E_AddHandlerEx,
    E_RemoveHandlerEx,
    E_Handle,
    E_RequestCANParams,
    E_RequestCANState,
    E_RequestInfo,
    E_PutUser,
    E_PutFirmware,
    E_InitLibrary,
    E_COUNT
};

/* Looked up in this order. */
static const char *const entry_names[E_COUNT] = {
    "KVX_OpenChannel",     "KVX_CloseChannel", "KVX_GetInitParamsPtr", "KVX_CANInit",         "KVX_CANExit",
    "KVX_Control",         "KVX_GetInfo",      "KVX_GetCANState",      "KVX_ClearMSGQueue",   "KVX_ClearCMDQueue",
    "KVX_GetMSGQueueCnt",  "KVX_SendMsg",      "KVX_SendRTR",          "KVX_SendXMsg",        "KVX_SendXRTR",
    "KVX_WaitForMType",    "KVX_WaitForEvent", "KVX_AddHandler",       "KVX_RemoveHandler",   "KVX_AddHandlerEx",
    "KVX_RemoveHandlerEx", "KVX_Handle",       "KVX_RequestCANParams", "KVX_RequestCANState", "KVX_RequestInfo",
    "KVX_PutUser",         "KVX_PutFirmware",  "KVX_InitLibrary",
};

/* Set by the open that binds and reused by the closes. Loading the same library again in one
   process yields the same handle, so one variable can stand for the references of several opens. */
static HMODULE g_module;
/* Held as a generic function type: each forwarder casts to its own. */
typedef void (*any_fn)(void);
/* Meaningful only while g_bound is 1. The last close leaves the old addresses here, and they may
   point into an unloaded library, so test BOUND() before reading an entry. */
static any_fn g_entries[E_COUNT];
static atomic_int g_bound;
/* Opens that succeeded less closes that the library accepted. Failed opens never reach it, so it
   matches the number of library references held for channels. */
static atomic_int g_open_channels;

/* The acquire load pairs with the release store in KVX_OpenChannel: a thread that reads 1 here
   also sees the filled entry table. */
#define BOUND() (atomic_load_explicit(&g_bound, memory_order_acquire) != 0)
/* Casts the stored address back to its real signature. The compiler cannot check that type and
   index belong together. No null test is needed, because an open binds only after all entries were
   found. */
#define ENTRY(type, index) ((type)g_entries[index])

/* One type per signature, not per function. fn_h, for instance, serves KVX_CloseChannel as well as
   KVX_InitLibrary. */
typedef int (*fn_open)(const char *);
typedef int (*fn_h)(int);
typedef int (*fn_h_int)(int, int);
typedef int (*fn_h_byte)(int, unsigned char);
typedef int (*fn_h_ms_mode)(int, int, unsigned char);
typedef int (*fn_send)(int, unsigned char, const KVX_CAN_MSG *);
typedef int (*fn_handler)(int, KVX_HANDLER);
typedef int (*fn_handler_ex_add)(int, KVX_HANDLER_EX, int);
typedef int (*fn_handler_ex)(int, KVX_HANDLER_EX);
typedef int (*fn_info_req)(int, int, unsigned char, unsigned char);
typedef int (*fn_bytes)(int, const unsigned char *, unsigned char);
typedef KVX_INIT_PARAMS *(*fn_params)(int);
typedef const char *(*fn_info)(int, unsigned char, unsigned char);
typedef KVX_MSG *(*fn_msg)(int);
typedef KVX_MSG *(*fn_msg_type)(int, int);

/* Returns a handle of 0 or more, or a negative code. Each failure after the load gives back the
   reference this call took and leaves the binding of earlier channels as it was. */
int KVX_OpenChannel(const char *section)
{
    any_fn found[E_COUNT];
    HMODULE module = LoadLibraryA("kvxwin.dll");
    if (!module)
        return KVX_ERR_LOADING_DLL;
    /* The addresses go into a local array first, so a library that lacks one entry never leaves
       g_entries half filled. All 28 names are required, even those the program does not call. */
    for (int i = 0; i < E_COUNT; ++i) {
        found[i] = (any_fn)GetProcAddress(module, entry_names[i]);
        if (!found[i]) {
            FreeLibrary(module);
            return KVX_ERR_ASSIGNING_FUNCTION;
        }
    }
    /* Needed before every open, not just the first: the library keeps the process id as a
       hand-over for one open and clears it when taken. It answers 0 when the id is not that of its
       own process. */
    if (((fn_h)found[E_InitLibrary])((int)GetCurrentProcessId()) == 0) {
        FreeLibrary(module);
        return KVX_ERR_ASSIGNING_FUNCTION;
    }
    int handle = ((fn_open)found[E_OpenChannel])(section);
    if (handle < 0) {
        FreeLibrary(module);
        return handle;
    }
    /* Later opens skip this, since their addresses come from the same loaded library. The table
       therefore stays unchanged under forwarders already in use. */
    if (!BOUND()) {
        g_module = module;
        for (int i = 0; i < E_COUNT; ++i)
            g_entries[i] = found[i];
        /* Must come after the module and the table are stored; published earlier, the flag would
           let a forwarder call through an empty entry. */
        atomic_store_explicit(&g_bound, 1, memory_order_release);
    }
    atomic_fetch_add(&g_open_channels, 1);
    return handle;
}

int KVX_CloseChannel(int h)
{
    if (!BOUND())
        return KVX_ERR_DLL_INITIALIZATION;
    /* The library closes its side first, while its code is still certain to be loaded. */
    int result = ENTRY(fn_h, E_CloseChannel)(h);
    /* Only a close that the library accepted gives back its reference: a
       second close of the same handle must not unload the library under the
       channels that are still open. */
    if (result != 0)
        return result;
    HMODULE module = g_module;
    /* atomic_fetch_sub returns the value before the subtraction, so 1 means this was the last
       channel. With two channels open, the first close sees 2 and stays bound, the second sees 1
       and unbinds. The flag drops before FreeLibrary, so that later calls get -52 instead of
       jumping into unloaded code. */
    if (atomic_fetch_sub(&g_open_channels, 1) == 1)
        atomic_store_explicit(&g_bound, 0, memory_order_release);
    FreeLibrary(module);
    return 0;
}

/* The library returns the address of the slot's parameters in the shared table, not a copy, so
   writes through the pointer change them in place. It checks the range of h, not whether the
   channel is open. */
KVX_INIT_PARAMS *KVX_GetInitParamsPtr(int h) { return BOUND() ? ENTRY(fn_params, E_GetInitParamsPtr)(h) : NULL; }

int KVX_CANInit(int h, unsigned char aux)
{
    return BOUND() ? ENTRY(fn_h_byte, E_CANInit)(h, aux) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_CANExit(int h, int unused)
{
    /* The cast keeps the low eight bits: 256 arrives as 0 and -1 as 255. */
    return BOUND() ? ENTRY(fn_h_int, E_CANExit)(h, (unsigned char)unused) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_Control(int h, int code) { return BOUND() ? ENTRY(fn_h_int, E_Control)(h, code) : KVX_ERR_DLL_INITIALIZATION; }

const char *KVX_GetInfo(int h, unsigned char source, unsigned char kind)
{
    return BOUND() ? ENTRY(fn_info, E_GetInfo)(h, source, kind) : NULL;
}

int KVX_GetCANState(int h) { return BOUND() ? ENTRY(fn_h, E_GetCANState)(h) : KVX_ERR_DLL_INITIALIZATION; }

int KVX_ClearMSGQueue(int h) { return BOUND() ? ENTRY(fn_h, E_ClearMSGQueue)(h) : KVX_ERR_DLL_INITIALIZATION; }

int KVX_ClearCMDQueue(int h, int unused)
{
    return BOUND() ? ENTRY(fn_h_int, E_ClearCMDQueue)(h, unused) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_GetMSGQueueCnt(int h) { return BOUND() ? ENTRY(fn_h, E_GetMSGQueueCnt)(h) : KVX_ERR_DLL_INITIALIZATION; }

/* The four send forwarders share one signature and differ only in the index, so a wrong index
   would compile and send another kind of frame. */
int KVX_SendMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return BOUND() ? ENTRY(fn_send, E_SendMsg)(h, aux, frame) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_SendRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return BOUND() ? ENTRY(fn_send, E_SendRTR)(h, aux, frame) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_SendXMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return BOUND() ? ENTRY(fn_send, E_SendXMsg)(h, aux, frame) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_SendXRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return BOUND() ? ENTRY(fn_send, E_SendXRTR)(h, aux, frame) : KVX_ERR_DLL_INITIALIZATION;
}

KVX_MSG *KVX_WaitForMType(int h, int type) { return BOUND() ? ENTRY(fn_msg_type, E_WaitForMType)(h, type) : NULL; }

int KVX_WaitForEvent(int h, int milliseconds, unsigned char mode)
{
    /* When nothing is bound, the code comes back at once, without waiting out the milliseconds. */
    return BOUND() ? ENTRY(fn_h_ms_mode, E_WaitForEvent)(h, milliseconds, mode) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_AddHandler(int h, KVX_HANDLER handler)
{
    /* The handler goes straight to the library; the binding keeps no record of it. */
    return BOUND() ? ENTRY(fn_handler, E_AddHandler)(h, handler) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_RemoveHandler(int h, KVX_HANDLER handler)
{
    return BOUND() ? ENTRY(fn_handler, E_RemoveHandler)(h, handler) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_AddHandlerEx(int h, KVX_HANDLER_EX handler, int user)
{
    return BOUND() ? ENTRY(fn_handler_ex_add, E_AddHandlerEx)(h, handler, user) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_RemoveHandlerEx(int h, KVX_HANDLER_EX handler)
{
    return BOUND() ? ENTRY(fn_handler_ex, E_RemoveHandlerEx)(h, handler) : KVX_ERR_DLL_INITIALIZATION;
}

/* Null also ends a loop that reads until the queue is empty, so such a loop stops when nothing is
   bound. */
KVX_MSG *KVX_Handle(int h) { return BOUND() ? ENTRY(fn_msg, E_Handle)(h) : NULL; }

int KVX_RequestCANParams(int h, int unused)
{
    return BOUND() ? ENTRY(fn_h_int, E_RequestCANParams)(h, unused) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_RequestCANState(int h, unsigned char aux)
{
    return BOUND() ? ENTRY(fn_h_byte, E_RequestCANState)(h, aux) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_RequestInfo(int h, int unused, unsigned char source, unsigned char kind)
{
    /* Source and kind have the same type, so swapping them would go unnoticed by the compiler. */
    return BOUND() ? ENTRY(fn_info_req, E_RequestInfo)(h, unused, source, kind) : KVX_ERR_DLL_INITIALIZATION;
}

/* The length is one byte, so a block has at most 255 bytes; a caller's 256 would arrive as 0. */
int KVX_PutUser(int h, const unsigned char *data, unsigned char n)
{
    return BOUND() ? ENTRY(fn_bytes, E_PutUser)(h, data, n) : KVX_ERR_DLL_INITIALIZATION;
}

int KVX_PutFirmware(int h, const unsigned char *data, unsigned char n)
{
    return BOUND() ? ENTRY(fn_bytes, E_PutFirmware)(h, data, n) : KVX_ERR_DLL_INITIALIZATION;
}

/* Texts by the magnitude of the code; rows without a code of their own are "Not defined". */
#define ND "Not defined"
/* The filler rows hold the later texts in place: -20 must find row 20, the text for a CAN id that
   is too big. Removing one filler would shift all rows after it. */
static const char *const error_texts[] = {
    "SUCCESS",
    "KVX_ERR_NO_FREE_CHANNEL -> no more free space within the channel array",
    "KVX_ERR_CHANNEL_ALREADY_OPEN -> the channel is already open",
    "KVX_ERR_CHANNEL_NOT_ACTIVE -> access to a channel not active failed",
    "KVX_ERR_NO_DRIVER_PRESENT -> no driver at the location searched by the library",
    "KVX_ERR_NO_INIFILE_PRESENT -> the library could not find the inifile",
    "KVX_ERR_WRONG_PARAMETERS -> wrong parameters in the inifile",
    "KVX_ERR_NO_INTERFACE_PRESENT -> the specified interface is not connected",
    "KVX_ERR_NO_MATCHING_CHANNEL -> the driver could not find a matching channel",
    "KVX_ERR_NO_BUFFER_AVAILABLE -> the driver could not allocate buffer for messages",
    "KVX_ERR_NO_INTERRUPT -> the requested interrupt could not be virtualized",
    "KVX_ERR_NO_MATCHING_INTERFACE -> no interface type related to this channel was found",
    "KVX_ERR_NO_RESOURCES -> the requested resources could not be claimed",
    "KVX_ERR_SOCKET -> error concerning TCP sockets",
    "KVX_ERR_WRONG_CONTROLLER_TYPE -> wrong CAN controller type within initialization",
    "KVX_ERR_NO_RESET_MODE -> the controller could not be set into reset mode",
    "KVX_ERR_NO_CAN_ACCESS -> the CAN controller could not be accessed",
    ND,
    ND,
    ND, /* 17 to 19 */
    "KVX_ERR_CAN_WRONG_ID -> the provided CAN id is too big",
    "KVX_ERR_CAN_WRONG_LENGTH -> the provided CAN length is too long",
    "KVX_ERR_CAN_NO_TRANSMIT_BUF -> the transmit buffer was occupied",
    "KVX_ERR_CAN_TRANSMIT_TIMEOUT -> the message could not be sent within a specified time",
    ND,
    ND,
    ND,
    ND,
    ND,
    ND, /* 24 to 29 */
    "KVX_ERR_SERVICE_NOT_SUPPORTED -> the requested service is not supported by the interface",
    "KVX_ERR_IO_TRANSFER -> a transmission error down to the driver occurred",
    "KVX_ERR_TRANSMISSION_FAILED -> a transmission error down to the interface occurred",
    "KVX_ERR_TRANSMISSION_TIMEOUT -> a timeout occurred within transmission to the interface",
    ND, /* 34 */
    "KVX_ERR_OP_SYS_NOT_SUPPORTED -> the operating system is not supported",
    ND,
    ND,
    ND,
    ND, /* 36 to 39 */
    "KVX_ERR_UNKNOWN -> an unknown error ocurred",
    ND,
    ND,
    ND,
    ND,
    ND,
    ND,
    ND,
    ND,
    ND, /* 41 to 49 */
    "KVX_ERR_LOADING_DLL -> the library 'kvxwin.dll' could not be loaded",
    "KVX_ERR_ASSIGNING_FUNCTION -> the specified function could not be assigned",
    "KVX_ERR_DLL_INITIALIZATION -> the DLL was not initialized correctly",
    ND,
    ND,
    ND,
    ND, /* 53 to 56 */
    "KVX_ERR_UNKNOWN -> an unknown error ocurred",
};
#undef ND
/* Guards the row count that KVX_DecodeErrorMsg relies on for its bounds, but not the order of the
   rows. */
_Static_assert(sizeof error_texts / sizeof error_texts[0] == 58, "one text per code 0 to -57");

/* Works without a bound library. The texts are constants that the caller must not free. A positive
   value, such as a handle, reads as success. */
const char *KVX_DecodeErrorMsg(int code)
{
    if (code >= 0)
        return error_texts[0];
    /* Magnitude without overflow for the most negative int. */
    unsigned magnitude = 0u - (unsigned)code;
    /* Codes beyond the table share the last row: -52 gives row 52, -57 row 57, and so does -58.
       The most negative int becomes 2147483648 and ends there too. */
    return error_texts[magnitude < 58u ? magnitude : 57u];
}
