/* The card: register access of both bridge kinds, the serial EEPROMs, the
   start of a card, the interrupt service routine, the DPC and the ring
   consumer. */
#include "kvxpci.h"

/* ------------------------------------------------------------------ register access */
UCHAR PciReadReg4(KVX_PCI_CHANNEL *ch, int reg) { return READ_REGISTER_UCHAR(ch->controller_base + 4 * reg); }

/* Bridge kind 0 spaces the controller registers four bytes apart, so register 17 lies at offset
   68. The barrier keeps later memory accesses from moving ahead of the write. */
void PciWriteReg4(KVX_PCI_CHANNEL *ch, int reg, UCHAR value)
{
    WRITE_REGISTER_UCHAR(ch->controller_base + 4 * reg, value);
    KeMemoryBarrier();
}

UCHAR PciReadReg1(KVX_PCI_CHANNEL *ch, int reg) { return READ_REGISTER_UCHAR(ch->controller_base + reg); }

/* Bridge kind 1 packs the registers byte by byte, so register 17 lies at offset 17. */
void PciWriteReg1(KVX_PCI_CHANNEL *ch, int reg, UCHAR value)
{
    WRITE_REGISTER_UCHAR(ch->controller_base + reg, value);
    KeMemoryBarrier();
}

/* Go through the pointers PciStartCard chose for the bridge kind, so the code below uses plain
   register numbers on either card. */
#define RD(ch, r) (ch)->read_register((ch), (r))
#define WR(ch, r, v) (ch)->write_register((ch), (r), (UCHAR)(v))

void PciBridgeWrite(PKVXPCI_DEVICE_EXTENSION ext, ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG((volatile ULONG *)(ext->bridge_regs + offset), value);
    KeMemoryBarrier();
}

ULONG PciBridgeRead(PKVXPCI_DEVICE_EXTENSION ext, ULONG offset)
{
    return READ_REGISTER_ULONG((volatile ULONG *)(ext->bridge_regs + offset));
}

/* Interrupt control of the two bridge kinds: offset, enable, disable, acknowledge. */
static const struct {
    /* Indexed by bridge_kind. Each acknowledge value contains all bits of its enable value (0x441
       is 0x41 plus bit 10), so acknowledging leaves the interrupt enabled. */
    ULONG offset, enable, disable, ack;
} irq_control[2] = {
    {0x00, 0x00020002, 0x00000002, 0x00020002},
    {0x4C, 0x41, 0x00, 0x441},
};

void PciEnableCardInterrupt(PKVXPCI_DEVICE_EXTENSION ext)
{
    PciBridgeWrite(ext, irq_control[ext->bridge_kind].offset, irq_control[ext->bridge_kind].enable);
}

void PciDisableCardInterrupt(PKVXPCI_DEVICE_EXTENSION ext)
{
    PciBridgeWrite(ext, irq_control[ext->bridge_kind].offset, irq_control[ext->bridge_kind].disable);
}

NTSTATUS PciEvtInterruptEnable(WDFINTERRUPT interrupt, WDFDEVICE device)
{
    (void)interrupt;
    PciEnableCardInterrupt(GetPciExtension(device));
    return STATUS_SUCCESS;
}

NTSTATUS PciEvtInterruptDisable(WDFINTERRUPT interrupt, WDFDEVICE device)
{
    (void)interrupt;
    PciDisableCardInterrupt(GetPciExtension(device));
    return STATUS_SUCCESS;
}

/* ------------------------------------------------------------------ time */
void PciStamp(KVX_MSG *m)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    ULONGLONG c = (ULONGLONG)counter.QuadPart, f = (ULONGLONG)frequency.QuadPart;
    m->ts_sec = (unsigned int)(c / f);
    /* Seconds are split off first so that the product fits 64 bits. At 10,000,000 counts per
       second, 25,000,000 counts give 2 s and a rest of 5,000,000, which becomes 500,000,000 ns. */
    m->ts_nsec = (unsigned int)((c % f) * 1000000000ull / f);
}

ULONGLONG PciTickMs(void)
{
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    /* The increment is in units of 100 ns, hence the division by 10000. With an increment of
       156250, 64 ticks give 1000 ms. */
    return (ULONGLONG)ticks.QuadPart * KeQueryTimeIncrement() / 10000;
}

/* ------------------------------------------------------------------ serial EEPROMs */
static UCHAR eeprom0_byte(PKVXPCI_DEVICE_EXTENSION ext, UCHAR address)
{
    /* Address 0x80 is written as 0x00038000 and then, with bit 24 added, as 0x01038000. Bit 24
       reads back as set until the byte is ready in the low eight bits. */
    PciBridgeWrite(ext, 0x24, (0x300u | address) << 8);
    PciBridgeWrite(ext, 0x24, (0x10300u | address) << 8);
    ULONG value = PciBridgeRead(ext, 0x24);
    ULONG polls = 1;
    /* The first read above counts as a poll, so at most KVXPCI_EEPROM_POLLS reads are made and a
       silent EEPROM cannot hang the start. */
    while ((value & (1u << 24)) && polls < KVXPCI_EEPROM_POLLS) {
        value = PciBridgeRead(ext, 0x24);
        ++polls;
    }
    if (value & (1u << 24))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "EEPROM byte 0x%02X: still busy after %u polls", address, (unsigned)polls);
    return (UCHAR)(value & 0xFF);
}

ULONG PciSerialFromEeprom0(PKVXPCI_DEVICE_EXTENSION ext)
{
    /* Four bytes from address 0x80 up, lowest first: 39 30 00 00 in hex gives 0x3039, which is
       12345. */
    ULONG serial = 0;
    for (int i = 0; i < 4; ++i)
        serial |= (ULONG)eeprom0_byte(ext, (UCHAR)(0x80 + i)) << (8 * i);
    return serial;
}

#define EE1_CLOCK (1u << 24)
#define EE1_SELECT (1u << 25)
#define EE1_DATA_IN (1u << 26)
#define EE1_DATA_OUT (1u << 27)

/* One clock pulse, high then low, with the select and data lines held as given. */
static void eeprom1_clock(PKVXPCI_DEVICE_EXTENSION ext, ULONG lines)
{
    PciBridgeWrite(ext, 0x50, lines | EE1_CLOCK);
    PciBridgeWrite(ext, 0x50, lines);
}

static USHORT eeprom1_word(PKVXPCI_DEVICE_EXTENSION ext, UCHAR address)
{
    /* Select has to stay high through the whole command and the answer; dropping it ends the
       transfer. */
    PciBridgeWrite(ext, 0x50, EE1_SELECT);
    /* start bit, read opcode 1 0, then the address from bit 7 down */
    ULONG bits = 0x600u | address;
    for (int i = 10; i >= 0; --i) {
        ULONG lines = EE1_SELECT | ((bits >> i) & 1 ? EE1_DATA_IN : 0);
        /* The data line is set while the clock is still low, so it is stable when the clock rises.
           For address 0x44 the eleven bits are 0x644, or 110 0100 0100, sent from the left. */
        PciBridgeWrite(ext, 0x50, lines);
        eeprom1_clock(ext, lines);
    }
    USHORT word = 0;
    /* The EEPROM shifts the word out highest bit first, one bit per pulse, so each bit is sampled
       after its pulse. */
    for (int i = 15; i >= 0; --i) {
        eeprom1_clock(ext, EE1_SELECT);
        if (PciBridgeRead(ext, 0x50) & EE1_DATA_OUT)
            word |= (USHORT)(1u << i);
    }
    PciBridgeWrite(ext, 0x50, 0);
    return word;
}

ULONG PciSerialFromEeprom1(PKVXPCI_DEVICE_EXTENSION ext)
{
    ULONG low = eeprom1_word(ext, 0x44);
    ULONG high = eeprom1_word(ext, 0x45);
    /* The low half lies at the lower address: high 1 and low 0xE240 give 65536 + 57920 = 123456. */
    return high * 65536u + low;
}

/* ------------------------------------------------------------------ start of a card */
static NTSTATUS map_ranges(PKVXPCI_DEVICE_EXTENSION ext, WDFCMRESLIST translated)
{
    /* The first memory range is taken as the bridge and the second as the controllers, whatever
       other resources lie between them. Ranges mapped before a failure stay recorded in the
       extension, for PciStopCard to unmap. */
    int memory_ranges = 0;
    ULONG count = WdfCmResourceListGetCount(translated);
    for (ULONG i = 0; i < count && memory_ranges < 2; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, i);
        if (!d)
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        if (d->Type != CmResourceTypeMemory)
            continue;
        if (memory_ranges == 0) {
            /* The length of the first range is the only thing that tells the two bridge kinds
               apart. */
            ext->bridge_kind = d->u.Memory.Length == KVXPCI_BRIDGE1_LENGTH ? 1 : 0;
            SIZE_T length = ext->bridge_kind ? KVXPCI_BRIDGE1_LENGTH : KVXPCI_BRIDGE0_LENGTH;
            ext->bridge_regs = MmMapIoSpace(d->u.Memory.Start, length, MmNonCached);
            if (!ext->bridge_regs)
                return STATUS_INSUFFICIENT_RESOURCES;
            /* Kept because MmUnmapIoSpace needs the size that was mapped. */
            ext->bridge_mapped = length;
        } else {
            ext->controller_regs = MmMapIoSpace(d->u.Memory.Start, KVXPCI_CONTROLLER_RANGE, MmNonCached);
            if (!ext->controller_regs)
                return STATUS_INSUFFICIENT_RESOURCES;
            ext->controller_mapped = KVXPCI_CONTROLLER_RANGE;
        }
        ++memory_ranges;
    }
    return memory_ranges == 2 ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

NTSTATUS PciStartCard(WDFDEVICE device, PKVXPCI_DEVICE_EXTENSION ext, WDFCMRESLIST translated)
{
    (void)device;
    NTSTATUS st = map_ranges(ext, translated);
    if (!NT_SUCCESS(st)) {
        TraceEvents(TRACE_LEVEL_ERROR, 0, "card resources: 0x%08X", (unsigned)st);
        return st;
    }
    ULONG serial;
    if (ext->bridge_kind == 1) {
        serial = PciSerialFromEeprom1(ext);
    } else {
        PciBridgeWrite(ext, 0x1C, 0x04000000);
        static const ULONG offsets[4] = {0, 4, 8, 16};
        static const UCHAR expected[4] = {0x55, 0xAA, 0x01, 0x11};
        UCHAR id[4];
        int match = 1;
        /* Reads all four bytes even after a mismatch, so that the trace can show the complete set. */
        for (int i = 0; i < 4; ++i) {
            id[i] = READ_REGISTER_UCHAR(ext->controller_regs + offsets[i]);
            match &= id[i] == expected[i];
        }
        if (!match) {
            TraceEvents(TRACE_LEVEL_ERROR, 0, "identification bytes %02X %02X %02X %02X", id[0], id[1], id[2], id[3]);
            return STATUS_NO_SUCH_DEVICE;
        }
        serial = PciSerialFromEeprom0(ext);
        /* This is the interrupt control register of bridge kind 0. It is left at 0 until
           PciEvtInterruptEnable writes the enable value. */
        PciBridgeWrite(ext, 0x00, 1);
        PciBridgeWrite(ext, 0x00, 0);
    }
    /* A serial of 0 counts as none. Others are cut to their last seven digits and padded: 12345
       becomes "0012345", 123456789 becomes "3456789". */
    if (serial == 0)
        snprintf(ext->serial_text, sizeof ext->serial_text, "NOT_APPLICABLE");
    else
        snprintf(ext->serial_text, sizeof ext->serial_text, "%07u", (unsigned)(serial % 10000000u));

    for (int i = 0; i < KVXPCI_CHANNELS; ++i) {
        KVX_PCI_CHANNEL *ch = &ext->channels[i];
        /* Wipes the ring and lock handles too, so an earlier start has to be undone by PciStopCard
           before this runs again. */
        memset(ch, 0, sizeof *ch);
        ch->wdf_device = ext->wdf_device;
        /* Places are 0x200 bytes apart on both kinds of card: place 0 starts at 0x400, place 1 at
           0x600. */
        ch->controller_base = ext->controller_regs + 0x400 + 0x200 * i;
        ch->read_register = ext->bridge_kind ? PciReadReg1 : PciReadReg4;
        ch->write_register = ext->bridge_kind ? PciWriteReg1 : PciWriteReg4;
    }
    return STATUS_SUCCESS;
}

/* The ring and the event lock of a place whose controller answered. */
static NTSTATUS PciCreateChannel(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch)
{
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.ParentObject = (WDFOBJECT)ext->wdf_device;
    /* The ring has to be in nonpaged memory, since the interrupt service routine writes to it. */
    NTSTATUS st =
        WdfMemoryCreate(&attrs, NonPagedPoolNx, KVXP_POOL_TAG, sizeof(KVX_RING), &ch->ring_memory, (PVOID *)&ch->ring);
    if (!NT_SUCCESS(st))
        return st;
    /* WdfMemoryCreate does not clear the buffer, so the ring is set up before anyone can see it. */
    PciRingReset(ch->ring, &ch->loss);
    st = WdfSpinLockCreate(&attrs, &ch->event_lock);
    if (!NT_SUCCESS(st)) {
        /* Takes the ring back, so a failed channel is left without half of its objects. */
        WdfObjectDelete((WDFOBJECT)ch->ring_memory);
        ch->ring_memory = NULL;
        ch->ring = NULL;
        return st;
    }
    /* Points at the text in the extension, which has to stay in place as long as the channel uses
       it. */
    ch->card_serial = ext->serial_text;
    ch->check_transmission = ext->check_transmission;
    ch->dpc = ext->dpc;
    /* Set last: the interrupt routine, the DPC and the power callbacks use the ring and lock only
       of channels that have this flag. */
    ch->exists = 1;
    return STATUS_SUCCESS;
}

NTSTATUS PciProbeChannels(PKVXPCI_DEVICE_EXTENSION ext)
{
    for (int i = 0; i < KVXPCI_CHANNELS; ++i) {
        KVX_PCI_CHANNEL *ch = &ext->channels[i];
        WR(ch, SJA_CDR, SJA_CDR_PELICAN);
        /* An empty place does not return the value just written. It is skipped without an error,
           so the existing channels need not be consecutive. A failed allocation does end the
           probe, and the caller then stops the card. */
        if (RD(ch, SJA_CDR) != SJA_CDR_PELICAN)
            continue;
        NTSTATUS st = PciCreateChannel(ext, ch);
        if (!NT_SUCCESS(st))
            return st;
        TraceEvents(TRACE_LEVEL_INFORMATION, 0, "controller at place %d", i);
    }
    return STATUS_SUCCESS;
}

/* Every handle and mapping is tested first and cleared afterwards, so this works after a start
   that failed halfway and may run twice. The interrupt has to be off by now, as the ring and the
   registers go away. */
void PciStopCard(PKVXPCI_DEVICE_EXTENSION ext)
{
    for (int i = 0; i < KVXPCI_CHANNELS; ++i) {
        KVX_PCI_CHANNEL *ch = &ext->channels[i];
        if (ch->event_lock)
            WdfObjectDelete((WDFOBJECT)ch->event_lock);
        if (ch->ring_memory)
            WdfObjectDelete((WDFOBJECT)ch->ring_memory);
        ch->event_lock = NULL;
        ch->ring_memory = NULL;
        ch->ring = NULL;
        ch->exists = 0;
    }
    if (ext->bridge_regs)
        MmUnmapIoSpace(ext->bridge_regs, ext->bridge_mapped);
    if (ext->controller_regs)
        MmUnmapIoSpace(ext->controller_regs, ext->controller_mapped);
    ext->bridge_regs = ext->controller_regs = NULL;
}

void PciResetController(KVX_PCI_CHANNEL *ch)
{
    /* Reset mode comes first because the SJA1000 accepts writes to the bus timing and output
       control registers only in that mode. The controller is left in it, and PciChannelIsr passes
       over a controller in reset. */
    WR(ch, SJA_MOD, SJA_MOD_RESET);
    WR(ch, SJA_BTR0, 0);
    WR(ch, SJA_BTR1, 0);
    WR(ch, SJA_OCR, 0);
    WR(ch, SJA_IER, 0);
}

/* ------------------------------------------------------------------ interrupt path */
static void put_id(KVX_MSG *m, ULONG id) { memcpy(m->payload, &id, 4); }

static void build_frame(KVX_PCI_CHANNEL *ch, KVX_MSG *m, UCHAR fi)
{
    /* The low four bits can say up to 15, but a classic CAN frame carries at most 8 bytes. A data
       frame with code 12 is stored with 8 bytes and length 13. */
    UCHAR n = fi & 0x0F;
    if (n > 8)
        n = 8;
    int extended = fi & 0x80, remote = fi & 0x40;
    int data;
    ULONG id;
    if (extended) {
        /* The 29 bits are left-aligned over four registers: 91 A2 B3 C0 in hex give 0x12345678.
           The data then starts at register 21. */
        id = (ULONG)RD(ch, 17) << 21 | (ULONG)RD(ch, 18) << 13 | (ULONG)RD(ch, 19) << 5 | (ULONG)RD(ch, 20) >> 3;
        data = 21;
    } else {
        /* Eleven bits over two registers: 0x24 and 0x60 give 0x120 | 3 = 0x123. With two
           identifier bytes fewer, the data starts at register 19. */
        id = ((ULONG)RD(ch, 17) << 3 & 0x7FF) | (ULONG)RD(ch, 18) >> 5;
        data = 19;
    }
    put_id(m, id);
    if (remote) {
        m->type = extended ? KVX_MT_EXT_RTR : KVX_MT_STD_RTR;
        m->length = 5;
        /* A remote frame keeps the length code as received, not capped at 8, and carries no data,
           so its length is the four identifier bytes plus this one. */
        m->payload[4] = fi & 0x0F;
    } else {
        m->type = extended ? KVX_MT_EXT_DATA : KVX_MT_STD_DATA;
        m->length = (unsigned char)(n + 5);
        m->payload[4] = n;
        for (int i = 0; i < n; ++i)
            m->payload[5 + i] = RD(ch, data + i);
    }
}

/* What one controller raised; FALSE when the interrupt is not its own. */
static BOOLEAN PciChannelIsr(KVX_PCI_CHANNEL *ch)
{
    /* Read once and kept, because reading this register clears the controller's interrupt bits
       other than the receive one. */
    UCHAR ir = RD(ch, SJA_IR);
    if (ir == 0 || (RD(ch, SJA_MOD) & SJA_MOD_RESET))
        return FALSE;
    KVX_MSG stamp;
    PciStamp(&stamp);
    BOOLEAN handled = FALSE;
    KVX_MSG *m;
    if (ir & SJA_IR_RI) {
        handled = TRUE;
        /* Drain the receive FIFO in one pass: one interrupt and one DPC for
           every frame that arrived before the interrupt was served. */
        for (int drained = 0; drained < KVXPCI_DRAIN_MAX; ++drained) {
            /* The first frame is vouched for by the interrupt bit and uses the stamp taken on
               entry. Later ones need the status bit, and each gets a fresh time. */
            if (drained > 0) {
                if (!(RD(ch, SJA_SR) & SJA_SR_RBS))
                    break;
                PciStamp(&stamp);
            }
            m = PciRingClaim(ch->ring, &ch->loss, KVXPCI_FRAME, ch->frame_msgs, stamp.ts_sec, stamp.ts_nsec);
            if (m) {
                UCHAR fi = RD(ch, SJA_FRAME);
                build_frame(ch, m, fi);
                m->ts_sec = stamp.ts_sec;
                m->ts_nsec = stamp.ts_nsec;
                KvxRingCommit(ch->ring);
            }
            /* Done even if the ring had no room, since otherwise the same frame would stay in the
               receive window. It has to follow build_frame, because releasing the buffer moves the
               window to the next frame. */
            WR(ch, SJA_CMR, SJA_CMR_RRB_CDO);
            /* Bit 1 applies to one frame only: a value of 3 is 1 from the next frame on. */
            ch->frame_msgs &= (UCHAR)~2;
        }
    }
    /* A transmit interrupt alone needs the DPC only for a send event that is
       not set: setting a set event changes nothing, and a DPC (with the
       wake-up of its thread) for every frame sent took longer than the
       frame takes on the bus. */
    BOOLEAN need_dpc = (ir & ~SJA_IR_TI) != 0;
    if (ir & SJA_IR_TI) {
        handled = TRUE;
        if (ch->tx_event && !KeReadStateEvent(ch->tx_event))
            need_dpc = TRUE;
    }
    if (ir & SJA_IR_EI) {
        handled = TRUE;
        m = PciRingClaim(ch->ring, &ch->loss, KVXPCI_STATE, ch->state_msgs, stamp.ts_sec, stamp.ts_nsec);
        if (m) {
            m->type = KVX_MT_CAN_STATE;
            m->length = 1;
            /* Keeps the bus status and error status bits: 0x4C is stored as 0x40, error status set
               with the controller still on the bus. */
            m->payload[0] = RD(ch, SJA_SR) & 0xC0;
            m->ts_sec = stamp.ts_sec;
            m->ts_nsec = stamp.ts_nsec;
            KvxRingCommit(ch->ring);
        }
        ch->state_msgs &= (UCHAR)~2;
    }
    if (ir & SJA_IR_DOI) {
        handled = TRUE;
        m = PciRingClaim(ch->ring, &ch->loss, KVXPCI_OVERRUN, 0, stamp.ts_sec, stamp.ts_nsec);
        if (m) {
            m->type = KVX_MT_OVERRUN;
            m->length = 2;
            m->payload[0] = 1;
            m->payload[1] = 0x80;
            m->ts_sec = stamp.ts_sec;
            m->ts_nsec = stamp.ts_nsec;
            KvxRingCommit(ch->ring);
        }
    }
    if (ir & SJA_IR_BEI) {
        handled = TRUE;
        m = PciRingClaim(ch->ring, &ch->loss, KVXPCI_BUS_ERROR, ch->bus_error_msgs, stamp.ts_sec, stamp.ts_nsec);
        if (m) {
            m->type = KVX_MT_BUS_ERROR;
            m->length = 5;
            m->payload[0] = 1;
            m->payload[1] = 2;
            m->payload[2] = RD(ch, SJA_ECC);
            m->payload[3] = RD(ch, SJA_RXERR);
            m->payload[4] = RD(ch, SJA_TXERR);
            m->ts_sec = stamp.ts_sec;
            m->ts_nsec = stamp.ts_nsec;
            KvxRingCommit(ch->ring);
        }
        ch->bus_error_msgs &= (UCHAR)~2;
    }
    /* One DPC object serves the whole card. Queuing it while it is already queued adds nothing,
       which is why PciEvtDpc looks at every channel. */
    if (handled && need_dpc)
        WdfDpcEnqueue(ch->dpc);
    return handled;
}

BOOLEAN PciEvtInterruptIsr(WDFINTERRUPT interrupt, ULONG message)
{
    (void)message;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfInterruptGetDevice(interrupt));
    BOOLEAN any = FALSE;
    /* Does not stop at the first hit, as several controllers may have raised the shared interrupt
       at once. */
    for (int i = 0; i < KVXPCI_CHANNELS; ++i)
        if (ext->channels[i].exists && PciChannelIsr(&ext->channels[i]))
            any = TRUE;
    /* The bridge is acknowledged after the controllers have been served, and not at all if none of
       them claimed the interrupt. FALSE then lets the system try other devices on the line. */
    if (any)
        PciBridgeWrite(ext, irq_control[ext->bridge_kind].offset, irq_control[ext->bridge_kind].ack);
    return any;
}

/* Sets the events on behalf of the interrupt routine, which runs above the level at which
   KeSetEvent may be called. It goes by the present state of each channel, so one run can answer
   several interrupts. */
void PciEvtDpc(WDFDPC dpc)
{
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfDpcGetParentObject(dpc));
    for (int i = 0; i < KVXPCI_CHANNELS; ++i) {
        KVX_PCI_CHANNEL *ch = &ext->channels[i];
        if (!ch->exists)
            continue;
        /* Counted before event_lock is taken, so the interrupt lock and the event lock are not
           held together here. */
        ULONG waiting = PciRingCount(ext, ch);
        WdfSpinLockAcquire(ch->event_lock);
        if (ch->rx_event && waiting > 0)
            KeSetEvent(ch->rx_event, IO_NO_INCREMENT, FALSE);
        /* The send event follows the transmit buffer: it is set whenever the controller can take
           another frame, whatever caused the DPC. */
        if (ch->tx_event && (RD(ch, SJA_SR) & SJA_SR_TBS))
            KeSetEvent(ch->tx_event, IO_NO_INCREMENT, FALSE);
        WdfSpinLockRelease(ch->event_lock);
    }
}

ULONG PciRingCount(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch)
{
    /* The interrupt routine changes the ring under this lock. The count is a snapshot and may grow
       as soon as the lock is released. */
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    ULONG n = ch->ring->count;
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    return n;
}

NTSTATUS PciReadRecord(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch, KVX_MSG *out)
{
    if (!ch->is_open)
        return STATUS_ACCESS_DENIED;
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    /* The record is handed out under the interrupt lock, so the service routine cannot change the
       ring in between. An empty ring gives STATUS_PIPE_EMPTY at once, without waiting. */
    int taken = PciRingTake(ch->ring, &ch->loss, out);
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    return taken ? STATUS_SUCCESS : STATUS_PIPE_EMPTY;
}
