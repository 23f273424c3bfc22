/*
 * Keeps records first in, first out in a fixed array. KvxRingNext lends the slot at write_index,
 * KvxRingCommit makes it count, and KvxRingFront and KvxRingPop take from read_index.
 */
#include "kvx_ring.h"

#include <string.h>

void KvxRingReset(KVX_RING *ring)
{
    ring->count = ring->write_index = ring->read_index = 0;
    ring->last_was_read = 1;
}

KVX_MSG *KvxRingNext(KVX_RING *ring)
{
    if (KvxRingFull(ring))
        return NULL;
    KVX_MSG *m = &ring->records[ring->write_index];
    memset(m, 0, sizeof *m);
    return m;
}

void KvxRingCommit(KVX_RING *ring)
{
    ring->count++;
    ring->write_index = (ring->write_index + 1) % KVX_RING_SIZE;
    ring->last_was_read = 0;
}

const KVX_MSG *KvxRingFront(const KVX_RING *ring) { return ring->count ? &ring->records[ring->read_index] : NULL; }

void KvxRingPop(KVX_RING *ring)
{
    /* Call only with a record present: the unsigned count would wrap below zero. */
    ring->count--;
    ring->read_index = (ring->read_index + 1) % KVX_RING_SIZE;
    ring->last_was_read = 1;
}
