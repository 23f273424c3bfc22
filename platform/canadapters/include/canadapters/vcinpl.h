/*
 * vcinpl.h - VCINPL: the adapter library of the IXXAT port plug-in, each
 * adapter a node on the simulated CAN bus while its device is open.
 *
 * The adapter library is imported by ordinal; here each ordinal is one named
 * function (ordinal in brackets). Every call returns VNP_OK (0) on success.
 * Handles are non-zero; a closed handle is refused (VNP_ERR_HANDLE).
 *
 * A device has one bus (number 0) with one controller and one message
 * channel. Frames are queued on the channel while the controller is started
 * and the channel is active, when they pass the controller's filter.
 */
#ifndef CANADAPTERS_VCINPL_H
#define CANADAPTERS_VCINPL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VNP_HANDLE;

/* What the enumeration tells of one adapter. */
typedef struct VNP_DEVICE_INFO {
    uint32_t deviceId; /* passed to VNP_DeviceOpen */
    char name[32];
    uint32_t busCount;
} VNP_DEVICE_INFO;

/* Message record, 20 bytes. */
typedef struct VNP_MSG {
    uint32_t time; /* milliseconds; 0 when sending */
    uint32_t id;
    uint8_t kind; /* VNP_KIND_DATA */
    uint8_t res9;
    uint8_t flags; /* VNP_FLAG_* and the length in bits 0-3 */
    uint8_t res11;
    uint8_t data[8];
} VNP_MSG;

#ifdef __cplusplus
static_assert(sizeof(VNP_MSG) == 20, "VNP_MSG is 20 bytes");
#else
_Static_assert(sizeof(VNP_MSG) == 20, "VNP_MSG is 20 bytes");
#endif

#define VNP_KIND_DATA 0
#define VNP_FLAG_LENGTH 0x0F
#define VNP_FLAG_SEND 0x20 /* set on every frame sent */
#define VNP_FLAG_RTR 0x40
#define VNP_FLAG_EXT 0x80

#define VNP_MODE_STD_EXT 5 /* controller mode: standard and extended frames */

/* Results. */
#define VNP_OK 0
#define VNP_ERR_NO_MORE (-2) /* no further adapter in the enumeration */
#define VNP_ERR_ARGS (-3) /* a value out of range */
#define VNP_ERR_HANDLE (-4) /* no such handle, or it was closed */
#define VNP_ERR_STATE (-5) /* the object is not ready for this call */
#define VNP_ERR_TIMEOUT (-6) /* nothing received in the time */
#define VNP_ERR_NO_BUS (-7) /* the simulated bus cannot be reached */

uint32_t VNP_EnumOpen(VNP_HANDLE* enumeration); /* [2000] */
uint32_t VNP_EnumClose(VNP_HANDLE enumeration); /* [2001] */
uint32_t VNP_EnumNext(VNP_HANDLE enumeration, VNP_DEVICE_INFO* info); /* [2002] */
uint32_t VNP_DeviceOpen(uint32_t deviceId, VNP_HANDLE* device); /* [3000] */
uint32_t VNP_DeviceClose(VNP_HANDLE device); /* [3002] */
uint32_t VNP_ControllerOpen(VNP_HANDLE device, uint32_t bus, VNP_HANDLE* controller); /* [4000] */
uint32_t VNP_ControllerClose(VNP_HANDLE controller); /* [4001] */
uint32_t VNP_ControllerInit(VNP_HANDLE controller, uint8_t mode, uint8_t btr0, uint8_t btr1); /* [4005] */
uint32_t VNP_ControllerReset(VNP_HANDLE controller); /* [4006] */
uint32_t VNP_ControllerStart(VNP_HANDLE controller, int start); /* [4007] */
/* [4008] Replaces the filter: an identifier passes when (id & mask) == (code & mask). */
uint32_t VNP_FilterSet(VNP_HANDLE controller, int select, uint32_t code, uint32_t mask);
/* [4009] Adds one passing pattern beside the filter. */
uint32_t VNP_FilterAdd(VNP_HANDLE controller, int select, uint32_t code, uint32_t mask);
uint32_t VNP_ChannelOpen(VNP_HANDLE device, uint32_t bus, int exclusive, VNP_HANDLE* channel); /* [4100] */
uint32_t VNP_ChannelClose(VNP_HANDLE channel); /* [4101] */
uint32_t VNP_ChannelInit(VNP_HANDLE channel, uint16_t rxSize, uint16_t rxThreshold, uint16_t txSize,
                         uint16_t txThreshold); /* [4104] */
uint32_t VNP_ChannelActivate(VNP_HANDLE channel, int active); /* [4105] */
/* [4110] Takes one received message, waiting at most waitMs (negative: without limit). */
uint32_t VNP_ChannelRead(VNP_HANDLE channel, int32_t waitMs, VNP_MSG* msg);
/* [4111] Sends one message. */
uint32_t VNP_ChannelWrite(VNP_HANDLE channel, int32_t waitMs, const VNP_MSG* msg);

#ifdef __cplusplus
}
#endif

#endif /* CANADAPTERS_VCINPL_H */
