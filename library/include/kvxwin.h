/*
 * kvxwin.h - the KVX API of the CAN interface library kvxwin (libkvxwin.so).
 *
 * One C API over up to ten CAN channels, system-wide: a program opens a channel
 * by the name of a section of kvxconf.ini, initialises its controller, sends and
 * receives frames and asks the interface for its state and information.
 *
 * Every record between a program, the library and a device is one KVX_MSG.
 * Functions with an int result return a negative KVX_ERR_* code on failure and
 * 0 or a positive value (a handle, a count, a byte) on success.
 *
 * Call order. Every KVX_OpenChannel must follow, in the same process, a
 * KVX_InitLibrary with that process's own id (getpid()), which the open then
 * consumes: one KVX_InitLibrary per open. An open without it, a second open
 * after one KVX_InitLibrary, or a retry after a failed open without a new
 * KVX_InitLibrary returns KVX_ERR_DLL_INITIALIZATION (-52). A first sender:
 *
 *     KVX_InitLibrary(getpid());              returns 1
 *     int h = KVX_OpenChannel("CHAN00");      a section of kvxconf.ini; h >= 0
 *     KVX_CANInit(h, 0);                      the controller from the section
 *     KVX_CAN_MSG f = {0x123, 2, {0x11, 0x22}};
 *     KVX_SendMsg(h, 0, &f);                  negative KVX_ERR_* on failure
 *     KVX_CloseChannel(h);
 *
 * The header is self-contained and plain C; it can be included from C++.
 */
#ifndef KVXWIN_H
#define KVXWIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The exports keep their names; the calling convention has no meaning on 64-bit Linux. */
#if defined(__GNUC__)
#define KVX_API __attribute__((visibility("default")))
#define KVX_PACKED __attribute__((packed))
#else
#define KVX_API
#define KVX_PACKED
#endif
#define KVX_CALLBACK

/* ------------------------------------------------------------------ records */

#define KVX_MSG_SIZE 75 /* bytes of a KVX_MSG */
#define KVX_MSG_HEADER 11 /* bytes before the payload */
#define KVX_PAYLOAD_SIZE 64 /* bytes of the payload */
#define KVX_CAN_MSG_SIZE 13 /* bytes of a KVX_CAN_MSG */
#define KVX_INIT_PARAMS_SIZE 18

/* One request (host to device) or message (device to host); 75 bytes, little-endian. */
typedef struct KVX_MSG {
    unsigned char type; /* request or message number (KVX_REQ_*, KVX_MT_*) */
    unsigned char length; /* meaningful bytes of payload, 0 to 64 */
    unsigned char aux; /* extra argument of some requests, else 0 */
    unsigned int ts_sec; /* time stamp: whole seconds */
    unsigned int ts_nsec; /* time stamp: nanoseconds of the second */
    unsigned char payload[KVX_PAYLOAD_SIZE];
} KVX_PACKED KVX_MSG;

/* A CAN frame: the payload of the frame requests and frame messages; 13 bytes. */
typedef struct KVX_CAN_MSG {
    unsigned int id; /* 0 to 0x7FF standard, 0 to 0x1FFFFFFF extended */
    unsigned char length; /* data length code, 0 to 8 */
    unsigned char msg[8]; /* data bytes; the first `length` count */
} KVX_PACKED KVX_CAN_MSG;

/* Controller types (KVX_INIT_PARAMS.contr_type). */
#define KVX_CONTR_PCA82C200 1
#define KVX_CONTR_SJA1000 2
#define KVX_CONTR_M16C_BASIC 4

/*
 * The controller initialisation block of a channel; 18 bytes. Byte 0 is the
 * controller type, bytes 1 to 17 follow its layout. The fields below are the
 * SJA1000 layout (contr_type 2), the one the system's programs write; the other
 * layouts are KVX_PCA82C200_PARAMS and KVX_M16C_PARAMS over the same 18 bytes.
 */
typedef struct KVX_INIT_PARAMS {
    unsigned char contr_type;
    unsigned char mode;
    unsigned char acc_code0, acc_code1, acc_code2, acc_code3;
    unsigned char acc_mask0, acc_mask1, acc_mask2, acc_mask3;
    unsigned char btr0, btr1;
    unsigned char outp_contr;
    unsigned char reserved[5];
} KVX_PACKED KVX_INIT_PARAMS;

typedef struct KVX_PCA82C200_PARAMS {
    unsigned char contr_type; /* 1 */
    unsigned char acc_code, acc_mask;
    unsigned char btr0, btr1;
    unsigned char outp_contr;
    unsigned char reserved[12];
} KVX_PACKED KVX_PCA82C200_PARAMS;

typedef struct KVX_M16C_PARAMS {
    unsigned char contr_type; /* 4 */
    unsigned char con0, con1;
    unsigned char ctlr0, ctlr1, ctlr2;
    unsigned char acc_std_code0, acc_std_code1;
    unsigned char acc_ext_code0, acc_ext_code1, acc_ext_code2, acc_ext_code3;
    unsigned char acc_std_mask0, acc_std_mask1;
    unsigned char acc_ext_mask0, acc_ext_mask1, acc_ext_mask2, acc_ext_mask3;
} KVX_PACKED KVX_M16C_PARAMS;

#if defined(__cplusplus)
static_assert(sizeof(KVX_MSG) == KVX_MSG_SIZE, "KVX_MSG is 75 bytes");
static_assert(sizeof(KVX_CAN_MSG) == KVX_CAN_MSG_SIZE, "KVX_CAN_MSG is 13 bytes");
static_assert(sizeof(KVX_INIT_PARAMS) == KVX_INIT_PARAMS_SIZE, "KVX_INIT_PARAMS is 18 bytes");
#else
_Static_assert(sizeof(KVX_MSG) == KVX_MSG_SIZE, "KVX_MSG is 75 bytes");
_Static_assert(sizeof(KVX_CAN_MSG) == KVX_CAN_MSG_SIZE, "KVX_CAN_MSG is 13 bytes");
_Static_assert(sizeof(KVX_INIT_PARAMS) == KVX_INIT_PARAMS_SIZE, "KVX_INIT_PARAMS is 18 bytes");
_Static_assert(sizeof(KVX_PCA82C200_PARAMS) == KVX_INIT_PARAMS_SIZE, "18 bytes");
_Static_assert(sizeof(KVX_M16C_PARAMS) == KVX_INIT_PARAMS_SIZE, "18 bytes");
#endif

/* ------------------------------------------------------------------ numbers */

/* Requests, host to device (KVX_MSG.type). */
#define KVX_REQ_SEND_MSG 1 /* standard data frame */
#define KVX_REQ_CONTROL 3 /* control code, 2 bytes */
#define KVX_REQ_CAN_INIT 6 /* the 18-byte KVX_INIT_PARAMS */
#define KVX_REQ_CLEAR_MSG_QUEUE 8
#define KVX_REQ_CAN_PARAMS 11 /* answered by KVX_MT_CAN_PARAMS */
#define KVX_REQ_SEND_RTR 13 /* standard remote frame */
#define KVX_REQ_CAN_STATE 14 /* answered by KVX_MT_CAN_STATE */
#define KVX_REQ_SEND_XMSG 15 /* extended data frame */
#define KVX_REQ_SEND_XRTR 16 /* extended remote frame */
#define KVX_REQ_INFO 18 /* source, kind; answered by KVX_MT_INFO */
#define KVX_REQ_ATTACH 19 /* channel attach at open (driver back ends) */
#define KVX_REQ_DETACH 20 /* channel detach at close (PCI) */
#define KVX_REQ_MSG_QUEUE_CNT 21
#define KVX_REQ_CLEAR_CMD_QUEUE 28
#define KVX_REQ_PUT_FIRMWARE 100
#define KVX_REQ_TRANSFER_RESET 101 /* USB, aux 0xFF */
#define KVX_REQ_WAIT_ARM 102 /* byte 0: wait mode */
#define KVX_REQ_EVENTS 103 /* receive and send event handles */
#define KVX_REQ_PUT_USER 120
#define KVX_REQ_CAN_EXIT 200

/* Messages, device to host (KVX_MSG.type). */
#define KVX_MT_STD_DATA 1 /* standard data frame */
#define KVX_MT_STD_RTR 8 /* standard remote frame */
#define KVX_MT_CAN_PARAMS 12 /* KVX_INIT_PARAMS */
#define KVX_MT_CAN_STATE 14 /* byte 0: controller state */
#define KVX_MT_EXT_DATA 16 /* extended data frame */
#define KVX_MT_EXT_RTR 17 /* extended remote frame */
#define KVX_MT_INFO 18 /* source, kind, zero-terminated text */
#define KVX_MT_OVERRUN 21 /* event bits, count */
#define KVX_MT_BUS_ERROR 23
#define KVX_MT_REMOVED 24 /* the interface is gone (made by the library) */

/* Information sources and kinds (KVX_RequestInfo, KVX_GetInfo). */
#define KVX_INFO_SRC_INTERFACE 1
#define KVX_INFO_SRC_DRIVER 2
#define KVX_INFO_SRC_LIBRARY 3
#define KVX_INFO_VERSION 1
#define KVX_INFO_SERIAL 2

/* Wait modes of KVX_WaitForEvent (bits), and its results. */
#define KVX_WAIT_RECEIVE 1
#define KVX_WAIT_SEND 2

#define KVX_MAX_CHANNELS 10
#define KVX_MAX_HANDLERS 20
#define KVX_MAX_USER_BYTES 47
#define KVX_LIB_VERSION "3.0.1.0"

/* Error codes. */
#define KVX_SUCCESS 0
#define KVX_ERR_NO_FREE_CHANNEL (-1)
#define KVX_ERR_CHANNEL_ALREADY_OPEN (-2)
#define KVX_ERR_CHANNEL_NOT_ACTIVE (-3)
#define KVX_ERR_NO_DRIVER_PRESENT (-4)
#define KVX_ERR_NO_INIFILE_PRESENT (-5)
#define KVX_ERR_WRONG_PARAMETERS (-6)
#define KVX_ERR_NO_INTERFACE_PRESENT (-7)
#define KVX_ERR_NO_MATCHING_CHANNEL (-8)
#define KVX_ERR_NO_BUFFER_AVAILABLE (-9)
#define KVX_ERR_NO_INTERRUPT (-10)
#define KVX_ERR_NO_MATCHING_INTERFACE (-11)
#define KVX_ERR_NO_RESOURCES (-12)
#define KVX_ERR_SOCKET (-13)
#define KVX_ERR_WRONG_CONTROLLER_TYPE (-14)
#define KVX_ERR_NO_RESET_MODE (-15)
#define KVX_ERR_NO_CAN_ACCESS (-16)
#define KVX_ERR_CAN_WRONG_ID (-20)
#define KVX_ERR_CAN_WRONG_LENGTH (-21)
#define KVX_ERR_CAN_NO_TRANSMIT_BUF (-22)
#define KVX_ERR_CAN_TRANSMIT_TIMEOUT (-23)
#define KVX_ERR_SERVICE_NOT_SUPPORTED (-30)
#define KVX_ERR_IO_TRANSFER (-31)
#define KVX_ERR_TRANSMISSION_FAILED (-32)
#define KVX_ERR_TRANSMISSION_TIMEOUT (-33)
#define KVX_ERR_OP_SYS_NOT_SUPPORTED (-35)
#define KVX_ERR_UNKNOWN (-40)
#define KVX_ERR_LOADING_DLL (-50)
#define KVX_ERR_ASSIGNING_FUNCTION (-51)
#define KVX_ERR_DLL_INITIALIZATION (-52)

/* ------------------------------------------------------------------ handlers */

/* Called inside KVX_Handle for every record read; the result is not used. */
typedef int(KVX_CALLBACK *KVX_HANDLER)(int handle, const KVX_MSG *msg);
typedef int(KVX_CALLBACK *KVX_HANDLER_EX)(int handle, const KVX_MSG *msg, int user);

/* ------------------------------------------------------------------ functions */

/* Set-up. */
KVX_API int KVX_CALLBACK KVX_Init(int unused);
KVX_API int KVX_CALLBACK KVX_Exit(int unused);
KVX_API const char *KVX_CALLBACK KVX_GetLibVersion(void);
KVX_API int KVX_CALLBACK KVX_InitLibrary(int process_id);

/* Opening and closing; the handle (0 to 9) is the argument of everything else.
 * Each open needs a KVX_InitLibrary(getpid()) of its own first (see above). */
KVX_API int KVX_CALLBACK KVX_OpenChannel(const char *section);
KVX_API int KVX_CALLBACK KVX_CloseChannel(int h);

/* Controller and interface. */
KVX_API int KVX_CALLBACK KVX_CANInit(int h, unsigned char aux);
KVX_API int KVX_CALLBACK KVX_CANExit(int h, int unused);
KVX_API KVX_INIT_PARAMS *KVX_CALLBACK KVX_GetInitParamsPtr(int h);
KVX_API int KVX_CALLBACK KVX_Control(int h, int code);
KVX_API int KVX_CALLBACK KVX_RequestCANParams(int h, int unused);
KVX_API int KVX_CALLBACK KVX_RequestCANState(int h, unsigned char aux);
KVX_API int KVX_CALLBACK KVX_GetCANState(int h);
KVX_API int KVX_CALLBACK KVX_RequestInfo(int h, int unused, unsigned char source, unsigned char kind);
KVX_API const char *KVX_CALLBACK KVX_GetInfo(int h, unsigned char source, unsigned char kind);
KVX_API int KVX_CALLBACK KVX_ClearMSGQueue(int h);
KVX_API int KVX_CALLBACK KVX_ClearCMDQueue(int h, int unused);
KVX_API int KVX_CALLBACK KVX_GetMSGQueueCnt(int h);
KVX_API int KVX_CALLBACK KVX_PutUser(int h, const unsigned char *data, unsigned char n);
KVX_API int KVX_CALLBACK KVX_PutFirmware(int h, const unsigned char *data, unsigned char n);

/* Sending frames. */
KVX_API int KVX_CALLBACK KVX_SendMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame);
KVX_API int KVX_CALLBACK KVX_SendXMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame);
KVX_API int KVX_CALLBACK KVX_SendRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame);
KVX_API int KVX_CALLBACK KVX_SendXRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame);

/* Receiving. The returned record belongs to the library and stays valid until
 * the next read on that channel in the same process. */
KVX_API KVX_MSG *KVX_CALLBACK KVX_Handle(int h);
KVX_API KVX_MSG *KVX_CALLBACK KVX_WaitForMType(int h, int type);
KVX_API int KVX_CALLBACK KVX_WaitForEvent(int h, int milliseconds, unsigned char mode);
KVX_API int KVX_CALLBACK KVX_AddHandler(int h, KVX_HANDLER handler);
KVX_API int KVX_CALLBACK KVX_RemoveHandler(int h, KVX_HANDLER handler);
KVX_API int KVX_CALLBACK KVX_AddHandlerEx(int h, KVX_HANDLER_EX handler, int user);
KVX_API int KVX_CALLBACK KVX_RemoveHandlerEx(int h, KVX_HANDLER_EX handler);

#ifdef __cplusplus
}
#endif

#endif /* KVXWIN_H */
