/*
 * PortPlug_PCAN: the CAN port plug-in over PCANBasic.
 *
 * Two ports, the channels 0 and 1 (adapter channels 0x51 and 0x52). Frames
 * are read from the adapter when the host reads; the plug-in keeps a ring
 * only for echoed frames, which a read returns first.
 */
#include <portplug/canport.h>

#include <canadapters/pcanbasic.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "pp_ring.h"

/* Port numbers are the channel indices themselves, so this bounds both: 0 and 1 are valid. Each
   slot needs its own entry in the slots initialiser, which sets up its ring. */
#define SLOTS 2
/* Hardware type, I/O port and interrupt of the initialisation: unused by
   plug-and-play adapters. */
#define HW_TYPE 5

/* State of one port. Calls reach it through open_slot, except canPortLibraryInit and canPortOpen,
   which must work while the port is still closed. */
typedef struct pcanSlot {
    /* Low byte of the last canPortEcho value; nonzero makes canPortWrite keep a copy of each sent
       frame. */
    atomic_uint echo;
    /* Timing word for the next PCB_Initialize. Neither closing the port nor canPortLibraryInit
       changes it. */
    atomic_uint btr;
    pp_ring ring; /* its lock is the ringLock */
    /* Null until canPortSetReadHandle succeeds; canPortWrite signals it for echoed frames. */
    _Atomic(HANDLE) readEvent;
    atomic_bool busOn;
    uint16_t channel;
    atomic_bool opened;
} pcanSlot;

static pcanSlot slots[SLOTS] = {
    {.ring = PP_RING_INIT, .channel = PCB_CHANNEL_1},
    {.ring = PP_RING_INIT, .channel = PCB_CHANNEL_2},
};

/* The slot of an opened port, or null with *rc the code for the port. */
static pcanSlot* open_slot(int port, int* rc)
{
    /* The range is tested before the array is indexed. Port 7 gives CANPORT_ERR_OPEN, while port
       1, if not opened, gives CANPORT_ERR_NOT_BUS_ON. */
    if (port < 0 || port >= SLOTS) {
        *rc = CANPORT_ERR_OPEN;
        return NULL;
    }
    if (!atomic_load(&slots[port].opened)) {
        *rc = CANPORT_ERR_NOT_BUS_ON;
        return NULL;
    }
    return &slots[port];
}

/* Returns the adapter's own status, so callers compare it with PCB_OK and translate it into a
   CANPORT code. */
static uint32_t set_param(pcanSlot* s, uint8_t param, uint32_t value)
{
    return PCB_SetParam(s->channel, param, &value, sizeof value);
}

/* Resets only the plug-in's own state and makes no adapter call. */
int canPortLibraryInit(void)
{
    for (int i = 0; i < SLOTS; ++i) {
        atomic_store(&slots[i].echo, 0);
        atomic_store(&slots[i].busOn, false);
        atomic_store(&slots[i].opened, false);
        pp_ring_clear(&slots[i].ring);
    }
    return CANPORT_OK;
}

int canPortOpen(int channel, int* port)
{
    /* A null port pointer is refused here, before the store below would use it. */
    if (channel < 0 || channel >= SLOTS || !port)
        return CANPORT_ERR_OPEN;
    *port = channel;
    pcanSlot* s = &slots[channel];
    s->channel = (uint16_t)(PCB_CHANNEL_1 + channel);
    /* *port is already written at this point, so only the return code tells whether the port is
       open. */
    if (PCB_Present(s->channel) == 0)
        return CANPORT_ERR_OPEN;
    atomic_store(&s->opened, true);
    return CANPORT_OK;
}

int canPortClose(int port)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* The adapter keeps its channel: nothing to release. */
    atomic_store(&s->opened, false);
    return CANPORT_OK;
}

/* Only stores the timing word; the adapter gets it at the next canPortGoBusOn. A rate outside the
   table, such as 33333, leaves the stored word unchanged. */
int canPortBitrateSet(int port, int bitRate)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    unsigned word;
    switch (bitRate) {
    case 5000: word = PCB_BTR_5K; break;
    case 10000: word = PCB_BTR_10K; break;
    case 20000: word = PCB_BTR_20K; break;
    case 50000: word = PCB_BTR_50K; break;
    case 100000: word = PCB_BTR_100K; break;
    case 125000: word = PCB_BTR_125K; break;
    case 250000: word = PCB_BTR_250K; break;
    case 500000: word = PCB_BTR_500K; break;
    case 1000000: word = PCB_BTR_1M; break;
    default: return CANPORT_ERR_BITRATE;
    }
    atomic_store(&s->btr, word);
    return CANPORT_OK;
}

int canPortEcho(int port, int enable)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* Only the low byte counts: 0x200 turns echo off, 2 turns it on. */
    atomic_store(&s->echo, (unsigned)(enable & 0xFF));
    return CANPORT_OK;
}

/* busOn is set only after the adapter accepted the initialisation. The result of the bus-off reset
   parameter is ignored, so a refusal there does not fail the call. */
int canPortGoBusOn(int port)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    if (PCB_Initialize(s->channel, (uint16_t)atomic_load(&s->btr), HW_TYPE, 0, 0) != PCB_OK)
        return CANPORT_ERR_PARAMS;
    (void)set_param(s, PCB_PARAM_BUSOFF_RESET, 1);
    atomic_store(&s->busOn, true);
    return CANPORT_OK;
}

int canPortGoBusOff(int port)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    if (PCB_Uninitialize(s->channel) != PCB_OK)
        return CANPORT_ERR_PARAMS;
    atomic_store(&s->busOn, false);
    return CANPORT_OK;
}

int canPortWrite(int port, unsigned int identifier, const void* data, int length, int type)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* A length the frame cannot carry is refused, never sent cut to its low byte. */
    if (length < 0 || length > CANPORT_MAX_DATA)
        return CANPORT_ERR_REFUSED;
    PCB_MSG m;
    /* Zeroing matters for remote frames, which skip the copy below and go out with zero data
       bytes. */
    memset(&m, 0, sizeof m);
    m.id = identifier;
    m.type = (uint8_t)(((type == CANPORT_EXT || type == CANPORT_EXT_RTR) ? PCB_TYPE_EXT : 0) |
                       ((type == CANPORT_STD_RTR || type == CANPORT_EXT_RTR) ? PCB_TYPE_RTR : 0));
    m.length = (uint8_t)(length & 0xFF);
    if (type == CANPORT_STD || type == CANPORT_EXT)
        pp_copy_data(m.data, data, length);
    if (PCB_Write(s->channel, &m) != PCB_OK)
        return CANPORT_ERR_REFUSED;
    /* The echo follows a successful send, so a refused frame is never echoed. If the ring takes no
       more, the echo is dropped and the write still succeeds. The event is set here because an
       echoed frame does not arrive through the adapter. */
    if (atomic_load(&s->echo) != 0 && pp_ring_push(&s->ring, &m, sizeof m) == CANPORT_OK) {
        HANDLE ev = atomic_load(&s->readEvent);
        if (ev)
            SetEvent(ev);
    }
    return CANPORT_OK;
}

int canPortRead(int port, unsigned int* identifier, void* data, int* length, int* type)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* Stored before a frame is looked for, so an empty read still changes *type but none of the
       other outputs. */
    if (type)
        *type = CANPORT_STD;
    PCB_MSG m;
    if (pp_ring_pop(&s->ring, &m, sizeof m) != CANPORT_OK) {
        PCB_TIME t;
        /* m.type is examined only after a successful read. A status message is not a bus frame and
           is reported as an empty read. */
        if (PCB_Read(s->channel, &m, &t) != PCB_OK || (m.type & PCB_TYPE_STATUS))
            return CANPORT_ERR_NO_FRAME;
    }
    int frameType =
        ((m.type & PCB_TYPE_RTR) ? CANPORT_TYPE_REMOTE : 0) | ((m.type & PCB_TYPE_EXT) ? CANPORT_TYPE_EXTENDED : 0);
    pp_put_frame(identifier, data, length, type, m.id, m.data, m.length, frameType);
    return CANPORT_OK;
}

int canPortSetReadHandle(int port, HANDLE event)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* Event handles of the Win32 layer fit in 32 bits. */
    if (set_param(s, PCB_PARAM_RX_EVENT, (uint32_t)(uintptr_t)event) != PCB_OK)
        return CANPORT_ERR_PARAMS;
    /* Stored only once the adapter has accepted the handle, so received and echoed frames signal
       the same event. */
    atomic_store(&s->readEvent, event);
    return CANPORT_OK;
}

/* Does not look at busOn: the adapter decides, and a refusal becomes CANPORT_ERR_PARAMS. */
static int set_filter(int port, uint32_t open)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    return set_param(s, PCB_PARAM_FILTER, open) != PCB_OK ? CANPORT_ERR_PARAMS : CANPORT_OK;
}

int canPortOpenFilter(int port) { return set_filter(port, 1); }

int canPortCloseFilter(int port) { return set_filter(port, 0); }

int canPortSetNodeIDFilter(int port, int nodeId)
{
    int rc;
    pcanSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* Before bus-on the call fails here without reaching the adapter. */
    if (!atomic_load(&s->busOn))
        return CANPORT_ERR_PARAMS;
    /* Both ends of the range are the same identifier, so node 0x123 admits 0x123 and not 0x124. */
    return PCB_FilterRange(s->channel, (uint32_t)nodeId, (uint32_t)nodeId, 0) != PCB_OK ? CANPORT_ERR_PARAMS
                                                                                        : CANPORT_OK;
}
