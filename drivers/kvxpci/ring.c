/*
 * Claims ring slots for received records and accounts for those that find the ring full. Both
 * sides share the loss record: while lost_kinds is nonzero, claims only add to it and takes count
 * it down. Callers fill and commit a claimed slot under the same lock.
 */
#include "ring.h"

#include <string.h>

void PciRingReset(KVX_RING *ring, KVX_PCI_LOSS *loss)
{
    KvxRingReset(ring);
    memset(loss, 0, sizeof *loss);
}

static void start_losing(KVX_PCI_LOSS *loss, unsigned char kinds, unsigned char count, unsigned int sec,
                         unsigned int nsec)
{
    loss->lost_countdown = KVXPCI_LOSS_COUNTDOWN;
    loss->lost_kinds = kinds;
    loss->lost_count = count;
    loss->lost_sec = sec;
    loss->lost_nsec = nsec;
}

KVX_MSG *PciRingClaim(KVX_RING *ring, KVX_PCI_LOSS *loss, KVX_PCI_CAUSE cause, unsigned char setting, unsigned int sec,
                      unsigned int nsec)
{
    static const unsigned char kind_of[] = {1, 2, 1, 4};
    if (loss->lost_kinds) {
        loss->lost_kinds |= kind_of[cause];
        /* The count stops at 127 so that it cannot carry into bit 7, which marks an overrun. */
        if (cause == KVXPCI_FRAME && loss->lost_count + 1 <= KVXPCI_LOST_COUNT_MAX)
            loss->lost_count++;
        if (cause == KVXPCI_OVERRUN)
            loss->lost_count |= 0x80;
        return NULL;
    }
    if (KvxRingFull(ring)) {
        start_losing(loss, kind_of[cause], cause == KVXPCI_FRAME ? 1 : cause == KVXPCI_OVERRUN ? 0x80 : 0, sec, nsec);
        return NULL;
    }
    if (cause == KVXPCI_OVERRUN || (setting & 3))
        return KvxRingNext(ring);
    return NULL;
}

int PciRingTake(KVX_RING *ring, KVX_PCI_LOSS *loss, KVX_MSG *out)
{
    const KVX_MSG *front = KvxRingFront(ring);
    if (!front)
        return 0;
    *out = *front;
    KvxRingPop(ring);
    if (loss->lost_kinds && --loss->lost_countdown == 0) {
        /* There is room for the report: the pop above freed a slot, and claims return NULL for as
           long as the loss lasts. */
        KVX_MSG *m = KvxRingNext(ring);
        m->type = KVX_MT_OVERRUN;
        m->length = 2;
        m->ts_sec = loss->lost_sec;
        m->ts_nsec = loss->lost_nsec;
        m->payload[0] = loss->lost_kinds;
        m->payload[1] = loss->lost_count;
        loss->lost_countdown = 0;
        loss->lost_kinds = 0;
        loss->lost_count = 0;
        KvxRingCommit(ring);
    }
    return 1;
}
