/* kvxpci: the loss accounting of a controller channel's receive ring. The
   interrupt path claims slots for what it received; a record that finds the
   ring full starts a loss, and nothing enters the ring until ten records have
   been read, when one type-21 record reports what was lost. Callers hold the
   interrupt lock. */
#ifndef KVXPCI_RING_H
#define KVXPCI_RING_H

#include "kvx_ring.h"

#define KVXPCI_LOSS_COUNTDOWN 10
#define KVXPCI_LOST_COUNT_MAX 127

typedef struct KVX_PCI_LOSS {
    unsigned int lost_sec, lost_nsec, lost_countdown;
    unsigned char lost_kinds; /* bit 0 frames or overrun, bit 1 state, bit 2 bus error */
    unsigned char lost_count; /* frames lost; bit 7 when an overrun was among them */
} KVX_PCI_LOSS;

/* What the interrupt path has to put into the ring. */
typedef enum KVX_PCI_CAUSE { KVXPCI_FRAME, KVXPCI_STATE, KVXPCI_OVERRUN, KVXPCI_BUS_ERROR } KVX_PCI_CAUSE;

/* Empties the ring and ends any loss. */
void PciRingReset(KVX_RING *ring, KVX_PCI_LOSS *loss);
/* The slot for a record of this cause (cleared), or NULL when it is dropped
   or lost. `setting` is the cause's delivery setting (ignored for overruns,
   which are always delivered). A claimed slot must be committed
   (KvxRingCommit). */
KVX_MSG *PciRingClaim(KVX_RING *ring, KVX_PCI_LOSS *loss, KVX_PCI_CAUSE cause, unsigned char setting, unsigned int sec,
                      unsigned int nsec);
/* Takes the oldest record; 0 when the ring is empty. Reports a loss on the
   tenth read after it began. */
int PciRingTake(KVX_RING *ring, KVX_PCI_LOSS *loss, KVX_MSG *out);

#endif
