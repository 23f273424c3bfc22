/*
 * pcanbasic.h - PCANBasic: the adapter library of the PCAN port plug-in, as
 * a node on the simulated CAN bus per channel.
 *
 * The adapter library is imported by ordinal; here each ordinal is one named
 * function (ordinal in brackets). Channels are 0x51 and 0x52, passed as
 * 16-bit values. Every call returns PCB_OK (0) on success.
 */
#ifndef CANADAPTERS_PCANBASIC_H
#define CANADAPTERS_PCANBASIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCB_CHANNEL_1 0x51
#define PCB_CHANNEL_2 0x52

/* Message record, 16 bytes. */
typedef struct PCB_MSG {
    uint32_t id;
    uint8_t type; /* PCB_TYPE_* bits */
    uint8_t length; /* 0 to 8 */
    uint8_t data[8];
    uint8_t pad[2];
} PCB_MSG;

#ifdef __cplusplus
static_assert(sizeof(PCB_MSG) == 16, "PCB_MSG is 16 bytes");
#else
_Static_assert(sizeof(PCB_MSG) == 16, "PCB_MSG is 16 bytes");
#endif

#define PCB_TYPE_RTR 0x01
#define PCB_TYPE_EXT 0x02
#define PCB_TYPE_STATUS 0x80 /* an adapter status message, no frame */

/* Time stamp of a received message. */
typedef struct PCB_TIME {
    uint32_t millis;
    uint16_t overflow;
    uint16_t micros;
} PCB_TIME;

/* Results. */
#define PCB_OK 0
#define PCB_ERR_QUEUE_EMPTY 0x20 /* nothing to read */
#define PCB_ERR_ILLEGAL 0x1C00 /* a value out of range, no such channel */
#define PCB_ERR_NOT_INIT 0x40000 /* the channel is not initialised */
#define PCB_ERR_NO_BUS 0x80000 /* the simulated bus cannot be reached */

/* Parameters of PCB_SetParam (a 32-bit value each). */
#define PCB_PARAM_RX_EVENT 3 /* an event HANDLE of the Win32 layer, set on every receive; 0 none */
#define PCB_PARAM_FILTER 4 /* 1 passes every frame, 0 none */
#define PCB_PARAM_BUSOFF_RESET 7 /* 1: restart the controller after bus-off */

/* The bit-timing words of the rates the controller takes. */
#define PCB_BTR_5K 0x7F7F
#define PCB_BTR_10K 0x672F
#define PCB_BTR_20K 0x532F
#define PCB_BTR_50K 0x472F
#define PCB_BTR_100K 0x432F
#define PCB_BTR_125K 0x031C
#define PCB_BTR_250K 0x011C
#define PCB_BTR_500K 0x001C
#define PCB_BTR_1M 0x0014

/* [1] Initialises the channel at the bit timing and goes on the bus. */
uint32_t PCB_Initialize(uint16_t channel, uint16_t btr, uint8_t hwType, uint32_t ioPort, uint16_t interrupt);
/* [2] Leaves the bus and releases the channel. */
uint32_t PCB_Uninitialize(uint16_t channel);
/* [3] Non-zero when the channel exists. */
uint32_t PCB_Present(uint16_t channel);
/* [5] Takes the oldest received message; PCB_ERR_QUEUE_EMPTY when none. */
uint32_t PCB_Read(uint16_t channel, PCB_MSG* msg, PCB_TIME* time);
/* [6] Sends one message. */
uint32_t PCB_Write(uint16_t channel, const PCB_MSG* msg);
/* [7] Passes the identifiers from..to (mode 0 standard, 1 extended) besides
   the ranges passed before; after PCB_PARAM_FILTER it is the only range. */
uint32_t PCB_FilterRange(uint16_t channel, uint32_t from, uint32_t to, uint8_t mode);
/* [9] Sets a channel parameter from a buffer of size bytes (4). */
uint32_t PCB_SetParam(uint16_t channel, uint8_t param, void* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* CANADAPTERS_PCANBASIC_H */
