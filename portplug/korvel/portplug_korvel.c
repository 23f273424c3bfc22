/*
 * PortPlug_Korvel: the CAN port plug-in over the KVX channels of kvxwin,
 * reached through the run-time binding (kvxlib, compiled in).
 *
 * Four ports, each a slot with its own receive thread and a ring of received
 * frames. A port opens the section "CHAN%02d" of kvxconf.ini for the host's
 * channel number.
 */
#include <portplug/canport.h>

#include "kvxlib.h"
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pp_ring.h"

#define SLOTS 4
#define WAIT_MS 100
/* Messages taken per wake of a receive thread. */
#define BATCH 100
/* Control codes: frame delivery on and off. */
#define CONTROL_RX_ON 5
#define CONTROL_RX_OFF 4

typedef struct canPortFrame {
    unsigned int id;
    unsigned char data[8];
    int length;
    int type;
} canPortFrame;

typedef struct canPortSlot {
    atomic_bool inUse;
    int index;
    int handle;
    pthread_t thread;
    atomic_bool running;
    atomic_bool busOn;
    atomic_uchar echo;
    _Atomic(HANDLE) readEvent;
    pp_ring ring;
    pthread_mutex_t portLock;
    KVX_INIT_PARAMS* initParams;
    /* Held by the receive thread while it waits in the library: the wait looks
       at the channel's receive state, which a KVX_Handle of a writer changes. */
    pthread_mutex_t waitLock;
} canPortSlot;

static canPortSlot canPortSlots[SLOTS] = {
    {.ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER, .waitLock = PTHREAD_MUTEX_INITIALIZER},
    {.ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER, .waitLock = PTHREAD_MUTEX_INITIALIZER},
    {.ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER, .waitLock = PTHREAD_MUTEX_INITIALIZER},
    {.ring = PP_RING_INIT, .portLock = PTHREAD_MUTEX_INITIALIZER, .waitLock = PTHREAD_MUTEX_INITIALIZER},
};

/* The binding's entry table is process-wide: opens and closes of different
   ports go through it one at a time, and the choice of a free slot with them. */
static pthread_mutex_t openLock = PTHREAD_MUTEX_INITIALIZER;

/* The slot of an open port, or null with *rc the code for the port. */
static canPortSlot* open_slot(int port, int* rc)
{
    if (port < 0 || port >= SLOTS) {
        *rc = CANPORT_ERR_OPEN;
        return NULL;
    }
    canPortSlot* s = &canPortSlots[port];
    if (!atomic_load(&s->inUse)) {
        *rc = CANPORT_ERR_NOT_BUS_ON;
        return NULL;
    }
    return s;
}

static int canPortPushFrame(canPortSlot* s, const canPortFrame* f)
{
    if (!atomic_load(&s->busOn))
        return CANPORT_ERR_NOT_BUS_ON;
    int rc = pp_ring_push(&s->ring, f, sizeof *f);
    if (rc != CANPORT_OK)
        return rc;
    HANDLE ev = atomic_load(&s->readEvent);
    if (ev)
        SetEvent(ev);
    return CANPORT_OK;
}

/* Converts a library message; false for records that are no frames. */
static bool convert(const KVX_MSG* m, canPortFrame* f)
{
    KVX_CAN_MSG c;
    memcpy(&c, m->payload, sizeof c);
    memset(f, 0, sizeof *f);
    switch (m->type) {
    case KVX_MT_STD_DATA: f->type = CANPORT_STD; break;
    case KVX_MT_STD_RTR: f->type = CANPORT_STD_RTR; break;
    case KVX_MT_EXT_DATA: f->type = CANPORT_EXT; break;
    case KVX_MT_EXT_RTR: f->type = CANPORT_EXT_RTR; break;
    default: return false;
    }
    f->id = c.id;
    f->length = c.length;
    if (!(f->type & CANPORT_TYPE_REMOTE))
        pp_copy_data(f->data, c.msg, c.length);
    return true;
}

/* Stores what KVX_Handle returned when it is a frame and the port is bus-on
   (a full ring drops it); false when nothing was returned. Under portLock. */
static bool take_message(canPortSlot* s, const KVX_MSG* m)
{
    if (!m)
        return false;
    canPortFrame f;
    if (convert(m, &f) && atomic_load(&s->busOn))
        (void)canPortPushFrame(s, &f);
    return true;
}

/* Waits up to ms for a read to make room in the ring of a bus-on port. */
static void wait_for_space(canPortSlot* s, int ms)
{
    const struct timespec tick = {0, 1000000L};
    for (int i = 0; i < ms && atomic_load(&s->running) && atomic_load(&s->busOn) && pp_ring_full(&s->ring); ++i)
        nanosleep(&tick, NULL);
}

static void* canPortReceiveThread(void* arg)
{
    canPortSlot* s = arg;
    while (atomic_load(&s->running)) {
        pthread_mutex_lock(&s->waitLock);
        (void)KVX_WaitForEvent(s->handle, WAIT_MS, 1);
        pthread_mutex_unlock(&s->waitLock);
        /* Take what has arrived, not one message per wake: the event was
           reset by the wait, so a burst would otherwise drain at the pace of
           the time-out. While the ring is full, frames wait in the library
           rather than being taken and dropped. */
        for (int n = 0; n < BATCH && atomic_load(&s->running); ++n) {
            if (atomic_load(&s->busOn) && pp_ring_full(&s->ring)) {
                wait_for_space(s, WAIT_MS);
                if (pp_ring_full(&s->ring))
                    break;
            }
            pthread_mutex_lock(&s->portLock);
            bool got = atomic_load(&s->inUse) && take_message(s, KVX_Handle(s->handle));
            pthread_mutex_unlock(&s->portLock);
            if (!got)
                break;
        }
    }
    return NULL;
}

static void stop_thread(canPortSlot* s)
{
    if (atomic_exchange(&s->running, false))
        pthread_join(s->thread, NULL);
}

int canPortLibraryInit(void)
{
    /* Ports still open are closed first, so that no receive thread or
       channel is left without its slot. */
    for (int i = 0; i < SLOTS; ++i) {
        canPortSlot* s = &canPortSlots[i];
        pthread_mutex_lock(&openLock);
        if (atomic_load(&s->inUse)) {
            stop_thread(s);
            pthread_mutex_lock(&s->portLock);
            (void)KVX_CloseChannel(s->handle);
            pthread_mutex_unlock(&s->portLock);
        }
        atomic_store(&s->inUse, false);
        atomic_store(&s->busOn, false);
        atomic_store(&s->echo, 0);
        pp_ring_clear(&s->ring);
        pthread_mutex_unlock(&openLock);
    }
    return CANPORT_OK;
}

int canPortOpen(int channel, int* port)
{
    if (!port)
        return CANPORT_ERR_OPEN;
    pthread_mutex_lock(&openLock);
    canPortSlot* s = NULL;
    for (int i = 0; i < SLOTS && !s; ++i)
        if (!atomic_load(&canPortSlots[i].inUse))
            s = &canPortSlots[i];
    if (!s) {
        pthread_mutex_unlock(&openLock);
        return CANPORT_ERR_NO_SLOT;
    }
    int rc = CANPORT_ERR_OPEN;
    pthread_mutex_lock(&s->portLock);
    s->index = (int)(s - canPortSlots);
    *port = s->index;
    char section[8];
    /* Channel numbers that do not fit the seven characters have no section. */
    if (channel >= 0 && channel <= 999) {
        snprintf(section, sizeof section, "CHAN%02d", channel);
        int h = KVX_OpenChannel(section);
        if (h >= 0) {
            s->handle = h;
            s->initParams = NULL;
            atomic_store(&s->busOn, false);
            pp_ring_clear(&s->ring);
            atomic_store(&s->running, true);
            if (pthread_create(&s->thread, NULL, canPortReceiveThread, s) == 0) {
                atomic_store(&s->inUse, true);
                rc = CANPORT_OK;
            } else {
                atomic_store(&s->running, false);
                (void)KVX_CloseChannel(h);
            }
        }
    }
    pthread_mutex_unlock(&s->portLock);
    pthread_mutex_unlock(&openLock);
    return rc;
}

int canPortClose(int port)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    pthread_mutex_lock(&openLock);
    if (!atomic_load(&s->inUse)) {
        pthread_mutex_unlock(&openLock);
        return CANPORT_ERR_NOT_BUS_ON;
    }
    stop_thread(s);
    pthread_mutex_lock(&s->portLock);
    if (KVX_CloseChannel(s->handle) != 0) {
        rc = CANPORT_ERR_NOT_BUS_ON;
    } else {
        atomic_store(&s->busOn, false);
        s->initParams = NULL;
        atomic_store(&s->inUse, false);
        rc = CANPORT_OK;
    }
    pthread_mutex_unlock(&s->portLock);
    pthread_mutex_unlock(&openLock);
    return rc;
}

/* Fetches the parameter block; false when it is missing or not the SJA1000
   layout. Under portLock. */
static bool fetch_params(canPortSlot* s)
{
    s->initParams = KVX_GetInitParamsPtr(s->handle);
    return s->initParams && s->initParams->contr_type == KVX_CONTR_SJA1000;
}

int canPortBitrateSet(int port, int bitRate)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    unsigned char btr0, btr1;
    switch (bitRate) {
    case 125000:
        btr0 = 0x03;
        btr1 = 0x1C;
        break;
    case 250000:
        btr0 = 0x01;
        btr1 = 0x1C;
        break;
    case 500000:
        btr0 = 0x00;
        btr1 = 0x1C;
        break;
    case 1000000:
        btr0 = 0x00;
        btr1 = 0x14;
        break;
    default: return CANPORT_ERR_BITRATE;
    }
    pthread_mutex_lock(&s->portLock);
    if (!fetch_params(s)) {
        rc = CANPORT_ERR_PARAMS;
    } else {
        s->initParams->btr0 = btr0;
        s->initParams->btr1 = btr1;
        rc = KVX_CANInit(s->handle, 0) != 0 ? CANPORT_ERR_REFUSED : CANPORT_OK;
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortEcho(int port, int enable)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    atomic_store(&s->echo, (unsigned char)(enable & 0xFF));
    return CANPORT_OK;
}

int canPortGoBusOn(int port)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    pthread_mutex_lock(&s->portLock);
    if (atomic_load(&s->busOn)) {
        rc = CANPORT_ERR_BUS_ON;
    } else if (!s->initParams) {
        rc = CANPORT_ERR_PARAMS;
    } else {
        s->initParams->outp_contr = 0xDA;
        if (KVX_CANInit(s->handle, 0) != 0) {
            rc = CANPORT_ERR_REFUSED;
        } else {
            atomic_store(&s->busOn, true);
            rc = KVX_Control(s->handle, CONTROL_RX_ON) != 0 ? CANPORT_ERR_REFUSED : CANPORT_OK;
        }
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortGoBusOff(int port)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    pthread_mutex_lock(&s->portLock);
    if (!s->initParams) {
        rc = CANPORT_ERR_PARAMS;
    } else {
        s->initParams->outp_contr = 0;
        if (KVX_CANInit(s->handle, 0) != 0 || KVX_Control(s->handle, CONTROL_RX_OFF) != 0) {
            rc = CANPORT_ERR_REFUSED;
        } else {
            atomic_store(&s->busOn, false);
            rc = CANPORT_OK;
        }
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortWrite(int port, unsigned int identifier, const void* data, int length, int type)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    /* A length the frame cannot carry is refused, never sent cut to its low byte. */
    if (length < 0 || length > CANPORT_MAX_DATA)
        return CANPORT_ERR_REFUSED;
    KVX_CAN_MSG m;
    memset(&m, 0, sizeof m);
    m.id = identifier;
    m.length = (unsigned char)(length & 0xFF);
    pp_copy_data(m.msg, data, length);
    pthread_mutex_lock(&s->portLock);
    int sent;
    switch (type) {
    case CANPORT_STD_RTR: sent = KVX_SendRTR(s->handle, 0, &m); break;
    case CANPORT_EXT: sent = KVX_SendXMsg(s->handle, 0, &m); break;
    case CANPORT_EXT_RTR: sent = KVX_SendXRTR(s->handle, 0, &m); break;
    default: sent = KVX_SendMsg(s->handle, 0, &m); break;
    }
    if (sent == 0) {
        /* The library may answer this with a received frame rather than a
           send confirmation: it is stored as the receive thread would. While
           the ring is full, or while the receive thread waits in the library
           (it takes the message as soon as its wait returns), it is left to
           the receive thread. */
        if ((!atomic_load(&s->busOn) || !pp_ring_full(&s->ring)) && pthread_mutex_trylock(&s->waitLock) == 0) {
            (void)take_message(s, KVX_Handle(s->handle));
            pthread_mutex_unlock(&s->waitLock);
        }
        rc = CANPORT_OK;
    } else {
        rc = CANPORT_ERR_REFUSED;
    }
    pthread_mutex_unlock(&s->portLock);
    if (rc == CANPORT_OK && atomic_load(&s->echo) == 1) {
        canPortFrame f;
        memset(&f, 0, sizeof f);
        f.id = identifier;
        f.length = length;
        f.type = type;
        if (type == CANPORT_STD || type == CANPORT_EXT)
            pp_copy_data(f.data, data, length);
        (void)canPortPushFrame(s, &f);
    }
    return rc;
}

int canPortRead(int port, unsigned int* identifier, void* data, int* length, int* type)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    canPortFrame f;
    rc = pp_ring_pop(&s->ring, &f, sizeof f);
    if (rc != CANPORT_OK)
        return rc;
    pp_put_frame(identifier, data, length, type, f.id, f.data, f.length, f.type);
    return CANPORT_OK;
}

int canPortSetReadHandle(int port, HANDLE event)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    atomic_store(&s->readEvent, event);
    return CANPORT_OK;
}

/* Writes the acceptance bytes (not the controller: they take effect at the
   next initialisation). */
static int set_acceptance(int port, unsigned char code0, unsigned char masks)
{
    int rc;
    canPortSlot* s = open_slot(port, &rc);
    if (!s)
        return rc;
    pthread_mutex_lock(&s->portLock);
    if (!fetch_params(s)) {
        rc = CANPORT_ERR_PARAMS;
    } else {
        KVX_INIT_PARAMS* p = s->initParams;
        p->acc_code0 = code0;
        p->acc_code1 = p->acc_code2 = p->acc_code3 = 0;
        p->acc_mask0 = p->acc_mask1 = p->acc_mask2 = p->acc_mask3 = masks;
        rc = CANPORT_OK;
    }
    pthread_mutex_unlock(&s->portLock);
    return rc;
}

int canPortOpenFilter(int port) { return set_acceptance(port, 0, 0xFF); }

int canPortSetNodeIDFilter(int port, int nodeId) { return set_acceptance(port, (unsigned char)(nodeId & 0xFF), 0xFF); }

int canPortCloseFilter(int port) { return set_acceptance(port, 0, 0); }
