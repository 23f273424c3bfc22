/*
 * PortPlug_Brindle: the CAN port plug-in over brindleDriver.
 *
 * The adapter library keeps all state: a port is the handle it gives for a
 * channel. The plug-in keeps only the read event, one for all ports, which
 * the library's receive callback sets.
 */
#include <portplug/canport.h>

#include <canadapters/brindle.h>
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

#include "pp_ring.h"

static _Atomic(HANDLE) readEvent;

/* Any result but BRD_OK becomes the same code, so the library's own error number does not reach
   the host. */
static int adapter(int result) { return result == BRD_OK ? CANPORT_OK : CANPORT_ERR_ADAPTER; }

int canPortLibraryInit(void)
{
    if (canInitializeLib() != BRD_OK)
        return CANPORT_ERR_ADAPTER;
    int count = 0;
    /* The count itself is dropped; the call only has to succeed. */
    return adapter(canGetNumberOfChannels(&count));
}

int canPortOpen(int channel, int* port)
{
    if (!port)
        return CANPORT_ERR_OPEN;
    int r = canOpenChannel(channel, port);
    /* A shared open also counts as success, which adapter() would turn into an error. The library
       writes the handle straight into *port. */
    return r == BRD_OK || r == BRD_OPEN_SHARED ? CANPORT_OK : CANPORT_ERR_ADAPTER;
}

int canPortClose(int port) { return adapter(canClose(port)); }

int canPortBitrateSet(int port, int bitRate)
{
    int code;
    switch (bitRate) {
    case 125000: code = BRD_RATE_125K; break;
    case 250000: code = BRD_RATE_250K; break;
    case 500000: code = BRD_RATE_500K; break;
    case 1000000: code = BRD_RATE_1M; break;
    /* Returns before the library is called, so an unsupported rate leaves the channel's setting as
       it was. */
    default: return CANPORT_ERR_BITRATE;
    }
    /* A rate the library refused is reported: the bus would run at another. */
    return adapter(canSetBitRate(port, code));
}

int canPortEcho(int port, int enable)
{
    /* Only the low byte counts: 1 and 0x101 switch echo on, 0x100 switches it off. */
    uint32_t on = (enable & 0xFF) != 0;
    return adapter(canIoCtl(port, BRD_IOCTL_ECHO, &on, sizeof on));
}

int canPortGoBusOn(int port) { return adapter(canBusOn(port)); }

int canPortGoBusOff(int port) { return adapter(canBusOff(port)); }

int canPortWrite(int port, unsigned int identifier, const void* data, int length, int type)
{
    unsigned char buffer[CANPORT_MAX_DATA];
    /* Bytes the host did not supply go out as zero: with length 3, buffer[3] to buffer[7] stay 0,
       and null data leaves all eight 0. */
    memset(buffer, 0, sizeof buffer);
    pp_copy_data(buffer, data, length);
    /* CANPORT_EXT_RTR sets both RTR and EXT; a type outside the four known ones is sent as a
       standard data frame. */
    unsigned flags = ((type == CANPORT_STD_RTR || type == CANPORT_EXT_RTR) ? BRD_MSG_RTR : 0) |
                     ((type == CANPORT_EXT || type == CANPORT_EXT_RTR) ? BRD_MSG_EXT : BRD_MSG_STD);
    return adapter(canWrite(port, identifier, buffer, (unsigned)length, flags));
}

int canPortRead(int port, unsigned int* identifier, void* data, int* length, int* type)
{
    /* Outputs the host did not give are read into locals. */
    unsigned id, flags = 0, time = 0;
    unsigned char bytes[CANPORT_MAX_DATA];
    int len;
    if (canRead(port, identifier ? identifier : &id, data ? data : bytes, length ? length : &len, &flags, &time) !=
        BRD_OK)
        return CANPORT_ERR_NO_FRAME;
    /* Rebuilds the host's type from two bits: RTR with EXT gives 1 | 2 = 3, which is
       CANPORT_EXT_RTR, and neither gives 0, CANPORT_STD. */
    if (type)
        *type = ((flags & BRD_MSG_RTR) ? CANPORT_TYPE_REMOTE : 0) | ((flags & BRD_MSG_EXT) ? CANPORT_TYPE_EXTENDED : 0);
    return CANPORT_OK;
}

static int on_receive(int handle, int reserved, unsigned id, unsigned length, unsigned flags, unsigned time)
{
    (void)handle, (void)reserved, (void)id, (void)length, (void)flags, (void)time;
    /* Loaded once, so the null test and SetEvent use the same handle even if canPortSetReadHandle
       swaps it in between. */
    HANDLE ev = atomic_load(&readEvent);
    if (ev)
        SetEvent(ev);
    return 0;
}

int canPortSetReadHandle(int port, HANDLE event)
{
    /* Registered before the event is stored, so a refused registration leaves the earlier event in
       place. A null event stops the signalling for all ports. */
    if (canSetRxCallback(port, 0, on_receive) != BRD_OK)
        return CANPORT_ERR_PARAMS;
    atomic_store(&readEvent, event);
    return CANPORT_OK;
}

static int filter(int port, unsigned code, unsigned mask)
{
    return canSetAcceptanceFilters(port, code, mask, 0) != BRD_OK ? CANPORT_ERR_PARAMS : CANPORT_OK;
}

int canPortOpenFilter(int port) { return filter(port, 0, 0); }

int canPortSetNodeIDFilter(int port, int nodeId) { return filter(port, (unsigned)nodeId, 0xFFF); }

/* CAN identifiers have at most 29 bits, so none can equal a code with bit 31 set. */
int canPortCloseFilter(int port) { return filter(port, 0x80000000u, 0xFFFFFFFFu); }
