#include "ring.h"

#include <string.h>

void PciRingReset(KVX_PCI_RING *ring, KVX_PCI_LOSS *loss)
{
    ring->count = ring->write_index = ring->read_index = 0;
    ring->last_was_read = 1;
    memset(loss, 0, sizeof *loss);
}

static void start_losing(KVX_PCI_LOSS *loss, unsigned char kinds, unsigned char count,
                         unsigned int sec, unsigned int nsec)
{
    loss->lost_countdown = KVXPCI_LOSS_COUNTDOWN;
    loss->lost_kinds = kinds;
    loss->lost_count = count;
    loss->lost_sec = sec;
    loss->lost_nsec = nsec;
}

KVX_MSG *PciRingClaim(KVX_PCI_RING *ring, KVX_PCI_LOSS *loss, KVX_PCI_CAUSE cause,
                      unsigned char setting, unsigned int sec, unsigned int nsec)
{
    static const unsigned char kind_of[] = {1, 2, 1, 4};
    int full = ring->count >= KVXPCI_RING_SIZE;
    if (loss->lost_kinds) {
        loss->lost_kinds |= kind_of[cause];
        if (cause == KVXPCI_FRAME && loss->lost_count + 1 <= KVXPCI_LOST_COUNT_MAX)
            loss->lost_count++;
        if (cause == KVXPCI_OVERRUN)
            loss->lost_count |= 0x80;
        return NULL;
    }
    if (!full && (cause == KVXPCI_OVERRUN || (setting & 3)))
        return &ring->records[ring->write_index];
    if (full)
        start_losing(loss, kind_of[cause], cause == KVXPCI_FRAME ? 1 : cause == KVXPCI_OVERRUN ? 0x80 : 0,
                     sec, nsec);
    return NULL;
}

void PciRingCommit(KVX_PCI_RING *ring)
{
    ring->count++;
    ring->write_index = (ring->write_index + 1) % KVXPCI_RING_SIZE;
    ring->last_was_read = 0;
}

KVX_MSG *PciRingAnswerSlot(KVX_PCI_RING *ring)
{
    if (ring->count >= KVXPCI_RING_SIZE)
        return NULL;
    KVX_MSG *m = &ring->records[ring->write_index];
    memset(m, 0, sizeof *m);
    return m;
}

int PciRingTake(KVX_PCI_RING *ring, KVX_PCI_LOSS *loss, KVX_MSG *out)
{
    if (ring->count == 0)
        return 0;
    *out = ring->records[ring->read_index];
    ring->count--;
    ring->read_index = (ring->read_index + 1) % KVXPCI_RING_SIZE;
    ring->last_was_read = 1;
    if (loss->lost_kinds && --loss->lost_countdown == 0) {
        KVX_MSG *m = &ring->records[ring->write_index];
        memset(m, 0, sizeof *m);
        m->type = 21;
        m->length = 2;
        m->ts_sec = loss->lost_sec;
        m->ts_nsec = loss->lost_nsec;
        m->payload[0] = loss->lost_kinds;
        m->payload[1] = loss->lost_count;
        loss->lost_countdown = 0;
        loss->lost_kinds = 0;
        loss->lost_count = 0;
        PciRingCommit(ring);
    }
    return 1;
}
