/*
 * canport.h - the interface of the CAN port plug-ins.
 *
 * A host program loads one plug-in (libPortPlug_Korvel.so, libPortPlug_PCAN.so,
 * libPortPlug_IXXAT.so or libPortPlug_Brindle.so) and drives one family of CAN
 * adapters through the 13 exports below. Every export returns one of the
 * CANPORT_* codes.
 *
 * A frame crosses the interface as four values: identifier, data (up to 8
 * bytes, may be null for a remote frame), length (0 to 8) and type (bit 0
 * remote, bit 1 extended). No plug-in copies more than 8 data bytes, whatever
 * the length says.
 *
 * Calling order: canPortLibraryInit once; canPortOpen; canPortBitrateSet and
 * the filter calls; canPortGoBusOn; canPortWrite and canPortRead;
 * canPortGoBusOff; canPortClose. canPortSetReadHandle and canPortEcho at any
 * time after the open. canPortRead needs a data buffer of at least 8 bytes.
 *
 * The read event of canPortSetReadHandle is an event HANDLE of the Win32
 * layer (CreateEvent of <windows.h>, libw32.so): the plug-in only sets it;
 * creating, resetting and closing it is the host's business.
 *
 * The header is plain C and can be included from C++.
 */
#ifndef PORTPLUG_CANPORT_H
#define PORTPLUG_CANPORT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CANPORT_API __attribute__((visibility("default")))
#else
#define CANPORT_API
#endif

/* Frame types. */
#define CANPORT_STD 0 /* standard data frame */
#define CANPORT_STD_RTR 1 /* standard remote frame */
#define CANPORT_EXT 2 /* extended data frame */
#define CANPORT_EXT_RTR 3 /* extended remote frame */
#define CANPORT_TYPE_REMOTE 1
#define CANPORT_TYPE_EXTENDED 2

#define CANPORT_MAX_DATA 8

/* Return codes. */
#define CANPORT_OK 0
#define CANPORT_ERR_REFUSED (-100) /* the adapter library refused a call (send, init, control) */
#define CANPORT_ERR_NOT_BUS_ON (-101) /* frame not stored: not bus-on; port not open or not closed */
#define CANPORT_ERR_RING_FULL (-102) /* frame not stored: the ring is full */
#define CANPORT_ERR_BUS_ON (-103) /* the port is already bus-on */
#define CANPORT_ERR_OPEN (-104) /* the channel could not be opened; no such port */
#define CANPORT_ERR_ADAPTER (-106) /* the adapter library failed (Brindle member) */
#define CANPORT_ERR_NO_SLOT (-107) /* no free port slot */
#define CANPORT_ERR_BITRATE (-108) /* bit rate not supported */
#define CANPORT_ERR_NO_FRAME (-109) /* no frame to read */
#define CANPORT_ERR_UNSUPPORTED (-110) /* operation not supported by this member */
#define CANPORT_ERR_PARAMS (-255) /* parameter block or parameter call not available */

/* Ring of received (or echoed) frames: 100 entries, at most 99 stored. */
#define CANPORT_RING_ENTRIES 100

CANPORT_API int canPortLibraryInit(void);
CANPORT_API int canPortOpen(int channel, int* port);
CANPORT_API int canPortClose(int port);
CANPORT_API int canPortBitrateSet(int port, int bitRate);
CANPORT_API int canPortEcho(int port, int enable);
CANPORT_API int canPortGoBusOn(int port);
CANPORT_API int canPortGoBusOff(int port);
CANPORT_API int canPortWrite(int port, unsigned int identifier, const void* data, int length, int type);
CANPORT_API int canPortRead(int port, unsigned int* identifier, void* data, int* length, int* type);
CANPORT_API int canPortSetReadHandle(int port, HANDLE event);
CANPORT_API int canPortOpenFilter(int port);
CANPORT_API int canPortSetNodeIDFilter(int port, int nodeId);
CANPORT_API int canPortCloseFilter(int port);

#ifdef __cplusplus
}
#endif

#endif /* PORTPLUG_CANPORT_H */
