/* The simulated back end ("VIRTUAL"): no hardware; it answers the parameter
 * and state requests and produces one fixed frame when read and more than
 * 100 ms have passed since the last. */
#include <string.h>

#include "kvx_internal.h"

#define FRAME_SPACING_MS 100

static kvx_shared_slot *slot_of(int slot) { return &kvx_area()->slots[slot]; }

/* Ticks since the last frame; the difference wraps with the 32-bit tick. */
static DWORD since_last_frame(kvx_shared_slot *s, DWORD now)
{
    return now - __atomic_load_n(&s->be.virt.last_tick, __ATOMIC_ACQUIRE);
}

DWORD kvx_virtual_due_in(int slot)
{
    kvx_shared_slot *s = slot_of(slot);
    if (__atomic_load_n(&s->be.virt.params_pending, __ATOMIC_ACQUIRE) ||
        __atomic_load_n(&s->be.virt.state_pending, __ATOMIC_ACQUIRE))
        return 0;
    DWORD since = since_last_frame(s, GetTickCount());
    return since > FRAME_SPACING_MS ? 0 : FRAME_SPACING_MS + 1 - since;
}

static int virtual_write(int slot, const KVX_MSG *req)
{
    kvx_shared_slot *s = slot_of(slot);
    kvx_local_slot *l = &kvx_local[slot];
    switch (req->type) {
    case KVX_REQ_CAN_PARAMS:
        __atomic_store_n(&s->be.virt.params_pending, 1, __ATOMIC_RELEASE);
        if (l->rx_event)
            SetEvent(l->rx_event);
        return 0;
    case KVX_REQ_CAN_STATE:
        __atomic_store_n(&s->be.virt.state_pending, 1, __ATOMIC_RELEASE);
        if (l->rx_event)
            SetEvent(l->rx_event);
        return 0;
    case KVX_REQ_INFO: return KVX_ERR_NO_MATCHING_INTERFACE;
    case KVX_REQ_WAIT_ARM:
        /* Signal what the simulated interface has: a reply or a due frame to
         * read, and room for requests, which it always has. */
        if ((req->payload[0] & KVX_WAIT_RECEIVE) && l->rx_event && kvx_virtual_due_in(slot) == 0)
            SetEvent(l->rx_event);
        if ((req->payload[0] & KVX_WAIT_SEND) && l->tx_event)
            SetEvent(l->tx_event);
        return 0;
    default: return 0;
    }
}

static int virtual_read(int slot, KVX_MSG *rec)
{
    kvx_shared_slot *s = slot_of(slot);
    /* The flags are set by whichever thread sends a request while another reads. */
    if (__atomic_exchange_n(&s->be.virt.params_pending, 0, __ATOMIC_ACQ_REL)) {
        memset(rec, 0, sizeof *rec);
        rec->type = KVX_MT_CAN_PARAMS;
        rec->length = KVX_INIT_PARAMS_SIZE;
        memcpy(rec->payload, &s->init, sizeof s->init);
        return 0;
    }
    if (__atomic_exchange_n(&s->be.virt.state_pending, 0, __ATOMIC_ACQ_REL)) {
        memset(rec, 0, sizeof *rec);
        rec->type = KVX_MT_CAN_STATE;
        rec->length = 1;
        rec->payload[0] = 0;
        return 0;
    }
    DWORD now = GetTickCount();
    if (since_last_frame(s, now) <= FRAME_SPACING_MS)
        return 1;
    __atomic_store_n(&s->be.virt.last_tick, now, __ATOMIC_RELEASE);
    memset(rec, 0, sizeof *rec);
    rec->type = KVX_MT_STD_DATA;
    rec->length = KVX_CAN_MSG_SIZE;
    rec->ts_sec = now / 1000;
    rec->ts_nsec = (now % 1000) * 1000000u;
    KVX_CAN_MSG frame = {0x7FF, 4, {0x01, 0x02, 0x10, 0x20, 0, 0, 0, 0}};
    memcpy(rec->payload, &frame, sizeof frame);
    return 0;
}

static int virtual_open_init(int slot)
{
    kvx_shared_slot *s = slot_of(slot);
    s->be.virt.params_pending = 0;
    s->be.virt.state_pending = 0;
    s->be.virt.last_tick = GetTickCount();
    return 0;
}

static int virtual_close(int slot)
{
    (void)slot;
    return 0;
}

static const kvx_ops virtual_ops = {virtual_write, virtual_read, virtual_open_init, virtual_close};

int kvx_virtual_open(const char *section, int slot)
{
    (void)section;
    virtual_open_init(slot);
    kvx_local[slot].ops = &virtual_ops;
    return slot;
}
