/*
 * PortPlug_IXXAT: the CAN port plug-in over VCINPL.
 *
 * Four ports; a port is the position of its adapter in the library's device
 * enumeration (0 to 3). Bus-on opens the bus's message channel and
 * controller; bus-off closes them and the device. Frames are read from the
 * adapter when the host reads; the ring keeps only echoed frames, which a
 * read returns first.
 */
#include <portplug/canport.h>

#include <canadapters/vcinpl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "pp_ring.h"

#define SLOTS 4
#define READ_WAIT_MS 5
/* The receive queue asked of the library: 32,768 frames, 1.5 s of a full
 * 1 Mbit/s bus. With 1,024 (49 ms of such a bus) a host that read late by one
 * scheduling delay lost a thousand frames in one gap, and the plug-in
 * interface has no way to tell it so. */
#define RX_QUEUE 32768

typedef struct ixxatSlot {
    atomic_uint echo;
    unsigned btr0, btr1;
    VNP_HANDLE device;
    uint32_t bus;
    VNP_HANDLE controller;
    VNP_HANDLE channel;
    pp_ring ring; /* its lock is the ringLock */
    bool busOn;
    bool opened;
    pthread_mutex_t portLock; /* guards the fields above but the ring and echo */
} ixxatSlot;

static ixxatSlot slots[SLOTS] = {
    {.btr0 = 0x03, .btr1 = 0x1C, .ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER},
    {.btr0 = 0x03, .btr1 = 0x1C, .ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER},
    {.btr0 = 0x03, .btr1 = 0x1C, .ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER},
    {.btr0 = 0x03, .btr1 = 0x1C, .ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER},
};

/* Locks the slot of an opened port and returns it, or null with *rc the code
   for the port (nothing locked). */
static ixxatSlot* lock_open_slot(int port, int* rc)
{
    if (port < 0 || port >= SLOTS) {
        *rc = CANPORT_ERR_OPEN;
        return NULL;
    }
    ixxatSlot* s = &slots[port];
    pthread_mutex_lock(&s->portLock);
    if (!s->opened) {
        pthread_mutex_unlock(&s->portLock);
        *rc = CANPORT_ERR_NOT_BUS_ON;
        return NULL;
    }
    return s;
}

int canPortOpen(int index, int* port)
{
    if (index < 0 || index >= SLOTS || !port)
        return CANPORT_ERR_OPEN;
    ixxatSlot* s = &slots[index];
    int rc = CANPORT_ERR_OPEN;
    pthread_mutex_lock(&s->portLock);
    VNP_HANDLE e = 0;
    VNP_DEVICE_INFO info;
    if (!s->opened && VNP_EnumOpen(&e) == VNP_OK) {
        bool found = true;
        for (int i = 0; i <= index && found; ++i)
            found = VNP_EnumNext(e, &info) == VNP_OK;
        (void)VNP_EnumClose(e);
        VNP_HANDLE device = 0;
        if (found && VNP_DeviceOpen(info.deviceId, &device) == VNP_OK && device != 0) {
            s->device = device;
            s->bus = 0;
            s->controller = s->channel = 0;
            s->busOn = false;
            s->opened = true;
            pp_ring_clear(&s->ring);
            *port = index;
            rc = CANPORT_OK;
        }
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

/* Stops and closes whatever bus-on opened, and the device; under portLock. */
static int bus_off(ixxatSlot* s)
{
    bool failed = false;
    if (s->controller) {
        failed |= VNP_ControllerStart(s->controller, 0) != VNP_OK;
        failed |= VNP_ControllerReset(s->controller) != VNP_OK;
    }
    if (s->channel)
        failed |= VNP_ChannelClose(s->channel) != VNP_OK;
    if (s->controller)
        failed |= VNP_ControllerClose(s->controller) != VNP_OK;
    if (s->device)
        failed |= VNP_DeviceClose(s->device) != VNP_OK;
    /* Closed handles are not used again, whatever the closes answered. */
    s->channel = s->controller = s->device = 0;
    s->busOn = false;
    return failed ? CANPORT_ERR_PARAMS : CANPORT_OK;
}

int canPortLibraryInit(void)
{
    /* Ports still open are released first, so that no adapter stays opened
       without its slot. */
    for (int i = 0; i < SLOTS; ++i) {
        ixxatSlot* s = &slots[i];
        pthread_mutex_lock(&s->portLock);
        if (s->opened)
            (void)bus_off(s);
        s->opened = false;
        atomic_store(&s->echo, 0);
        s->busOn = false;
        pp_ring_clear(&s->ring);
        pthread_mutex_unlock(&s->portLock);
    }
    return CANPORT_OK;
}

int canPortClose(int port)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    if (s->busOn) {
        rc = bus_off(s) == CANPORT_OK ? CANPORT_OK : CANPORT_ERR_NOT_BUS_ON;
    } else if (s->device) {
        rc = VNP_DeviceClose(s->device) == VNP_OK ? CANPORT_OK : CANPORT_ERR_NOT_BUS_ON;
        s->device = 0;
    } else {
        rc = CANPORT_OK; /* bus-off closed the device already */
    }
    s->opened = false;
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortBitrateSet(int port, int bitRate)
{
    unsigned btr0, btr1 = 0x1C;
    switch (bitRate) {
    case 10000: btr0 = 0x31; break;
    case 20000: btr0 = 0x18; break;
    case 50000: btr0 = 0x09; break;
    case 100000: btr0 = 0x04; break;
    case 125000: btr0 = 0x03; break;
    case 250000: btr0 = 0x01; break;
    case 500000: btr0 = 0x00; break;
    case 1000000:
        btr0 = 0x00;
        btr1 = 0x14;
        break;
    default: btr0 = 0xFFFF; break;
    }
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    if (btr0 == 0xFFFF) {
        rc = CANPORT_ERR_BITRATE;
    } else {
        s->btr0 = btr0;
        s->btr1 = btr1;
        rc = CANPORT_OK;
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortEcho(int port, int enable)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    atomic_store(&s->echo, (unsigned)(enable & 0xFF));
    pthread_mutex_unlock(&s->portLock);
    return CANPORT_OK;
}

int canPortGoBusOn(int port)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    if (!s->device) {
        rc = CANPORT_ERR_PARAMS;
    } else {
        /* Set whatever happens, so that bus-off or close releases what was opened. */
        s->busOn = true;
        bool ok = VNP_ChannelOpen(s->device, s->bus, 0, &s->channel) == VNP_OK &&
                  VNP_ChannelInit(s->channel, RX_QUEUE, 1, 128, 1) == VNP_OK &&
                  VNP_ChannelActivate(s->channel, 1) == VNP_OK &&
                  VNP_ControllerOpen(s->device, s->bus, &s->controller) == VNP_OK &&
                  VNP_ControllerInit(s->controller, VNP_MODE_STD_EXT, (uint8_t)s->btr0, (uint8_t)s->btr1) == VNP_OK &&
                  VNP_FilterSet(s->controller, 0, 0, 0) == VNP_OK && VNP_ControllerStart(s->controller, 1) == VNP_OK;
        rc = ok ? CANPORT_OK : CANPORT_ERR_PARAMS;
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortGoBusOff(int port)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    rc = bus_off(s);
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortWrite(int port, unsigned int identifier, const void* data, int length, int type)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    /* A length the frame cannot carry is refused, never sent cut to its low bits. */
    if (length < 0 || length > CANPORT_MAX_DATA) {
        pthread_mutex_unlock(&s->portLock);
        return CANPORT_ERR_REFUSED;
    }
    VNP_MSG m;
    memset(&m, 0, sizeof m);
    m.id = identifier;
    m.kind = VNP_KIND_DATA;
    m.flags = (uint8_t)((length & VNP_FLAG_LENGTH) | VNP_FLAG_SEND |
                        ((type == CANPORT_STD_RTR || type == CANPORT_EXT_RTR) ? VNP_FLAG_RTR : 0) |
                        ((type == CANPORT_EXT || type == CANPORT_EXT_RTR) ? VNP_FLAG_EXT : 0));
    pp_copy_data(m.data, data, length);
    VNP_HANDLE channel = s->channel;
    pthread_mutex_unlock(&s->portLock);
    if (!channel || VNP_ChannelWrite(channel, -1, &m) != VNP_OK)
        return CANPORT_ERR_REFUSED;
    if (atomic_load(&s->echo) != 0)
        (void)pp_ring_push(&s->ring, &m, sizeof m);
    return CANPORT_OK;
}

int canPortRead(int port, unsigned int* identifier, void* data, int* length, int* type)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    VNP_HANDLE channel = s->channel;
    pthread_mutex_unlock(&s->portLock);
    VNP_MSG m;
    if (pp_ring_pop(&s->ring, &m, sizeof m) != CANPORT_OK &&
        (!channel || VNP_ChannelRead(channel, READ_WAIT_MS, &m) != VNP_OK))
        return CANPORT_ERR_NO_FRAME;
    pp_put_frame(identifier, data, length, type, m.id, m.data, m.flags & VNP_FLAG_LENGTH, (m.flags >> 6) & 3);
    return CANPORT_OK;
}

int canPortSetReadHandle(int port, HANDLE event)
{
    (void)port;
    (void)event;
    return CANPORT_ERR_UNSUPPORTED;
}

static int set_filter(int port, bool add, uint32_t code, uint32_t mask)
{
    int rc;
    ixxatSlot* s = lock_open_slot(port, &rc);
    if (!s)
        return rc;
    uint32_t r = add ? VNP_FilterAdd(s->controller, 0, code, mask) : VNP_FilterSet(s->controller, 0, code, mask);
    pthread_mutex_unlock(&s->portLock);
    return r != VNP_OK ? CANPORT_ERR_PARAMS : CANPORT_OK;
}

int canPortOpenFilter(int port) { return set_filter(port, false, 0, 0); }

int canPortSetNodeIDFilter(int port, int nodeId) { return set_filter(port, true, (uint32_t)nodeId, 0xFFF); }

int canPortCloseFilter(int port) { return set_filter(port, false, 0x80000000u, 0xFFFFFFFFu); }
