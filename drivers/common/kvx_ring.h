/* The receive ring of both interface drivers: 1500 records and four
   counters. It never overwrites: a record that finds it full is the caller's
   to drop. One per USB device and one per PCI channel; the caller holds the
   lock that guards it (the USB ring lock, the PCI interrupt lock). */
#ifndef KVX_RING_H
#define KVX_RING_H

#include "kvxwin.h"

#define KVX_RING_SIZE 1500

typedef struct KVX_RING {
    KVX_MSG records[KVX_RING_SIZE];
    unsigned int count, write_index, read_index, last_was_read;
} KVX_RING;

/* Empties the ring. */
void KvxRingReset(KVX_RING *ring);
static inline int KvxRingFull(const KVX_RING *ring) { return ring->count >= KVX_RING_SIZE; }
static inline unsigned int KvxRingRoom(const KVX_RING *ring) { return KVX_RING_SIZE - ring->count; }
/* The slot the next record goes into, cleared; NULL when the ring is full.
   The record counts once it is committed. */
KVX_MSG *KvxRingNext(KVX_RING *ring);
void KvxRingCommit(KVX_RING *ring);
/* The oldest record, NULL when the ring is empty; KvxRingPop removes it. */
const KVX_MSG *KvxRingFront(const KVX_RING *ring);
void KvxRingPop(KVX_RING *ring);

#endif
