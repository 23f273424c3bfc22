/* The channel commands (one record each) and the read, write and device I/O
   control handlers that carry them. */
#include "kvxpci.h"

#define RD(ch, r) (ch)->read_register((ch), (r))
/* The cast keeps the low eight bits, which send_frame relies on when it shifts an identifier into
   bytes. */
#define WR(ch, r, v) (ch)->write_register((ch), (r), (UCHAR)(v))

static const char driver_text[] = "KVX-PCI/WXP_DRIVER_3.00";

/* A channel that some other handle opened: that handle alone may use it. */
static int foreign(const KVX_PCI_CHANNEL *ch, WDFREQUEST request)
{
    /* A closed channel is foreign to nobody, and a call without a request is not tied to a handle
       and passes too. */
    return ch->is_open && request && WdfRequestGetFileObject(request) != ch->opener_file;
}

static void drop_events(KVX_PCI_CHANNEL *ch)
{
    /* The pointers are taken out under both locks and released only afterwards, so whoever holds
       either lock never meets an event that is already gone. ObDereferenceObject must also not run
       at the raised level of the interrupt lock. Take event_lock first and the interrupt lock
       second, as pass_events does; the reverse order could deadlock. */
    WDFINTERRUPT interrupt = GetPciExtension(ch->wdf_device)->wdf_interrupt;
    WdfSpinLockAcquire(ch->event_lock);
    WdfInterruptAcquireLock(interrupt); /* the service routine reads the send event */
    PKEVENT rx = ch->rx_event, tx = ch->tx_event;
    ch->rx_event = ch->tx_event = NULL;
    WdfInterruptReleaseLock(interrupt);
    WdfSpinLockRelease(ch->event_lock);
    if (rx)
        ObDereferenceObject(rx);
    if (tx)
        ObDereferenceObject(tx);
}

static LONG send_frame(KVX_PCI_CHANNEL *ch, const KVX_MSG *record)
{
    KVX_CAN_MSG msg;
    memcpy(&msg, record->payload, sizeof msg);
    int extended = record->type == KVX_REQ_SEND_XMSG || record->type == KVX_REQ_SEND_XRTR;
    int remote = record->type == KVX_REQ_SEND_RTR || record->type == KVX_REQ_SEND_XRTR;
    /* An extended identifier has 29 bits, a standard one 11. Identifier and length are checked
       before any register is touched, so a refused record leaves the controller alone. */
    if (msg.id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        return KVX_ERR_CAN_WRONG_ID;
    if (msg.length > 8)
        return KVX_ERR_CAN_WRONG_LENGTH;
    /* While the transmit buffer is still in use, the writes below would not be taken by the
       controller. */
    if (!(RD(ch, SJA_SR) & SJA_SR_TBS))
        return KVX_ERR_CAN_NO_TRANSMIT_BUF;
    /* The frame information byte: the length in the low bits, 0x40 for a remote frame and 0x80 for
       an extended one. An extended remote frame of length 8 gives 0xC8. */
    WR(ch, 16, msg.length | (remote ? 0x40 : 0) | (extended ? 0x80 : 0));
    int data;
    if (extended) {
        /* The 29 bits go left-aligned into four bytes, the last holding five bits. 0x12345678
           becomes 0x91, 0xA2, 0xB3, 0xC0. The data follows at register 21. */
        WR(ch, 17, msg.id >> 21);
        WR(ch, 18, msg.id >> 13);
        WR(ch, 19, msg.id >> 5);
        WR(ch, 20, (msg.id << 3) & 0xFF);
        data = 21;
    } else {
        /* The 11 bits fill two bytes: 0x123 becomes 0x24 and 0x60. The data therefore starts two
           registers earlier than in an extended frame. */
        WR(ch, 17, msg.id >> 3);
        WR(ch, 18, (msg.id << 5) & 0xFF);
        data = 19;
    }
    /* A remote frame states a length but carries no data bytes. */
    if (!remote)
        for (int i = 0; i < msg.length; ++i)
            WR(ch, data + i, msg.msg[i]);
    WR(ch, SJA_CMR, SJA_CMR_TR);
    /* Without this check a result of 0 means only that the frame was handed to the controller.
       With it the call polls until the transmission is complete or the time is up; the transmit
       request is not withdrawn on a timeout. */
    if (ch->check_transmission) {
        ULONGLONG start = PciTickMs();
        while (!(RD(ch, SJA_SR) & SJA_SR_TCS)) {
            if (PciTickMs() - start >= KVXPCI_TX_CHECK_MS)
                return KVX_ERR_CAN_TRANSMIT_TIMEOUT;
        }
    }
    return 0;
}

static LONG controller_setting(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch, const KVX_MSG *record)
{
    KVX_INIT_PARAMS p;
    memcpy(&p, record->payload, sizeof p);
    if (p.contr_type != KVX_CONTR_SJA1000)
        return KVX_ERR_WRONG_CONTROLLER_TYPE;
    /* The controller's own interrupts go off first, then the card's, so that the service routine
       does not meet a half-set controller. The card interrupt serves all channels, so each way out
       after this point must switch it on again. */
    WR(ch, SJA_IER, 0);
    WR(ch, SJA_CMR, SJA_CMR_RRB_CDO);
    PciDisableCardInterrupt(ext);
    WR(ch, SJA_MOD, RD(ch, SJA_MOD) | SJA_MOD_RESET);
    /* Reading the bit back proves that the controller entered reset mode; the filter and timing
       registers below can only be written there. */
    if (!(RD(ch, SJA_MOD) & SJA_MOD_RESET)) {
        PciEnableCardInterrupt(ext);
        return KVX_ERR_NO_RESET_MODE;
    }
    /* Selects the register layout that the numbers below belong to. In reset mode registers 16 to
       23 are the acceptance filter; in operation the frame buffer that send_frame fills starts at
       the same address. */
    WR(ch, SJA_CDR, SJA_CDR_PELICAN);
    const UCHAR acceptance[8] = {p.acc_code0, p.acc_code1, p.acc_code2, p.acc_code3,
                                 p.acc_mask0, p.acc_mask1, p.acc_mask2, p.acc_mask3};
    for (int i = 0; i < 8; ++i)
        WR(ch, 16 + i, acceptance[i]);
    WR(ch, SJA_BTR0, p.btr0);
    WR(ch, SJA_BTR1, p.btr1);
    WR(ch, SJA_OCR, p.outp_contr);
    /* Bit 0 is the reset bit. It is masked out so that the caller's mode byte cannot hold the
       controller in reset. */
    WR(ch, SJA_MOD, p.mode & 0xFE);
    /* A controller that stays in reset mode would neither send nor receive
       while the setting reported success. */
    ULONGLONG start = PciTickMs();
    while (RD(ch, SJA_MOD) & SJA_MOD_RESET) {
        if (PciTickMs() - start >= KVXPCI_LEAVE_RESET_MS) {
            TraceEvents(TRACE_LEVEL_ERROR, 0, "controller did not leave reset mode");
            PciEnableCardInterrupt(ext);
            return KVX_ERR_NO_CAN_ACCESS;
        }
    }
    PciEnableCardInterrupt(ext);
    WR(ch, SJA_IER, RD(ch, SJA_IER) | SJA_IER_ALL);
    /* Releases the receive buffer and clears an overrun, so that nothing left from before the
       setting blocks reception. */
    WR(ch, SJA_CMR, SJA_CMR_RRB_CDO);
    return 0;
}

/* Parameter, state and information answers: under the interrupt lock. */
static LONG parameter_record(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch)
{
    LONG result = 0;
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    /* The slot is reserved before the controller is disturbed, so a full ring costs no
       interruption. Leaving without a commit is harmless: the ring has not moved on, and the next
       KvxRingNext clears the same slot again. */
    KVX_MSG *m = KvxRingNext(ch->ring);
    if (!m) {
        result = KVX_ERR_NO_BUFFER_AVAILABLE;
        goto out;
    }
    /* The filter can only be read back in reset mode, which takes the controller off the bus for a
       moment. The mode is kept without its reset bit, reported in the answer and written back
       afterwards. */
    UCHAR kept = RD(ch, SJA_MOD) & 0xFE;
    WR(ch, SJA_MOD, SJA_MOD_RESET);
    if (!(RD(ch, SJA_MOD) & SJA_MOD_RESET)) {
        result = KVX_ERR_NO_RESET_MODE;
        goto out;
    }
    m->type = KVX_MT_CAN_PARAMS;
    m->length = KVX_INIT_PARAMS_SIZE;
    m->payload[0] = KVX_CONTR_SJA1000;
    m->payload[1] = kept;
    /* Bytes 2 to 9 hold the four acceptance codes and four masks, in the register order that
       controller_setting writes. */
    for (int i = 0; i < 8; ++i)
        m->payload[2 + i] = RD(ch, 16 + i);
    m->payload[10] = RD(ch, SJA_BTR0);
    m->payload[11] = RD(ch, SJA_BTR1);
    m->payload[12] = RD(ch, SJA_OCR);
    WR(ch, SJA_MOD, kept);
    PciStamp(m);
    KvxRingCommit(ch->ring);
out:
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    return result;
}

static LONG state_record(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch)
{
    LONG result = 0;
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    /* The answer queues behind records already waiting, so the caller gets it by reading on and
       not as the result of this command. */
    KVX_MSG *m = KvxRingNext(ch->ring);
    if (m) {
        m->type = KVX_MT_CAN_STATE;
        m->length = 1;
        m->payload[0] = RD(ch, SJA_SR);
        PciStamp(m);
        KvxRingCommit(ch->ring);
    } else {
        result = KVX_ERR_NO_BUFFER_AVAILABLE;
    }
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    return result;
}

static LONG information_record(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch, UCHAR source, UCHAR kind)
{
    const char *text;
    /* The answer repeats source and kind in its first two bytes. An unknown kind is reported as 0
       there, an unknown source as 0 followed by 1. */
    UCHAR b0 = source, b1 = kind;
    if (source == KVX_INFO_SRC_INTERFACE || source == KVX_INFO_SRC_DRIVER) {
        if (kind == 1)
            text = source == KVX_INFO_SRC_DRIVER ? driver_text : "NOT_APPLICABLE";
        else if (kind == 2)
            text = source == KVX_INFO_SRC_DRIVER ? "NOT_APPLICABLE" : ch->card_serial;
        else {
            text = "ERROR_UNKNOWN_TYPE";
            b1 = 0;
        }
    } else {
        text = "ERROR_UNKNOWN_SOURCE";
        b0 = 0;
        b1 = 1;
    }
    /* Counts the terminating zero, and the record's length adds the two leading bytes.
       "NOT_APPLICABLE" has 14 characters, so n is 15 and the length 17. */
    size_t n = strlen(text) + 1;
    LONG result = 0;
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    KVX_MSG *m = KvxRingNext(ch->ring);
    if (m) {
        m->type = KVX_MT_INFO;
        m->length = (unsigned char)(n + 2);
        m->payload[0] = b0;
        m->payload[1] = b1;
        memcpy(m->payload + 2, text, n);
        PciStamp(m);
        KvxRingCommit(ch->ring);
    } else {
        result = KVX_ERR_NO_BUFFER_AVAILABLE;
    }
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    return result;
}

static void clear_ring(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch)
{
    /* The interrupt path stores into the same ring, so it must be kept out while the counters are
       reset. */
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    PciRingReset(ch->ring, &ch->loss);
    WdfInterruptReleaseLock(ext->wdf_interrupt);
}

static void pass_events(KVX_PCI_CHANNEL *ch, const KVX_MSG *record)
{
    unsigned long long h[2];
    KvxHandedOverEvents(record, h);
    HANDLE handles[2] = {(HANDLE)(ULONG_PTR)h[0], (HANDLE)(ULONG_PTR)h[1]};
    /* The old events go first, so if a new handle turns out invalid the channel has no event in
       that place rather than a stale one. */
    drop_events(ch);
    PVOID rx = NULL, tx = NULL;
    /* A handle means something only in the calling process, so it is turned into a referenced
       object here that can be signalled from any context. UserMode and the event type make the
       kernel check the caller's access and refuse a handle to something else. A refused handle
       leaves NULL, and wait_started then reports the service as not supported. */
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handles[0], SYNCHRONIZE, *ExEventObjectType, UserMode, &rx, NULL)))
        rx = NULL;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handles[1], SYNCHRONIZE, *ExEventObjectType, UserMode, &tx, NULL)))
        tx = NULL;
    WDFINTERRUPT interrupt = GetPciExtension(ch->wdf_device)->wdf_interrupt;
    WdfSpinLockAcquire(ch->event_lock);
    WdfInterruptAcquireLock(interrupt);
    ch->rx_event = rx;
    ch->tx_event = tx;
    WdfInterruptReleaseLock(interrupt);
    WdfSpinLockRelease(ch->event_lock);
}

static LONG wait_started(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch, UCHAR flags)
{
    LONG result = 0;
    ULONG waiting = PciRingCount(ext, ch);
    /* Held until the events are set, so that drop_events cannot release them in between. */
    WdfSpinLockAcquire(ch->event_lock);
    if (!ch->rx_event || !ch->tx_event) {
        result = KVX_ERR_SERVICE_NOT_SUPPORTED;
    } else {
        /* Bit 0 of the flags arms receiving and bit 1 sending; 3 arms both. A condition that
           already holds may bring no further interrupt, so its event is set here, or the caller
           could wait although a record is there or the transmit buffer is free. */
        if ((flags & 1) && waiting > 0)
            KeSetEvent(ch->rx_event, IO_NO_INCREMENT, FALSE);
        if ((flags & 2) && (RD(ch, SJA_SR) & SJA_SR_TBS))
            KeSetEvent(ch->tx_event, IO_NO_INCREMENT, FALSE);
    }
    WdfSpinLockRelease(ch->event_lock);
    return result;
}

LONG PciCloseChannel(PKVXPCI_DEVICE_EXTENSION ext, ULONG channel)
{
    KVX_PCI_CHANNEL *ch = &ext->channels[channel];
    if (!ch->exists)
        return KVX_ERR_NO_MATCHING_CHANNEL;
    WR(ch, SJA_IER, 0);
    WR(ch, SJA_CMR, SJA_CMR_RRB_CDO);
    /* The card interrupt is shared, so it may go off only when this was the last open channel. */
    int others_open = 0;
    for (ULONG i = 0; i < KVXPCI_CHANNELS; ++i)
        if (i != channel && ext->channels[i].exists && ext->channels[i].is_open)
            others_open = 1;
    if (!others_open)
        PciDisableCardInterrupt(ext);
    /* From here on foreign() no longer binds the channel to a handle, and another one may attach. */
    ch->is_open = 0;
    ch->opener_file = NULL;
    WdfInterruptAcquireLock(ext->wdf_interrupt);
    ch->frame_msgs = ch->state_msgs = ch->bus_error_msgs = 0;
    WdfInterruptReleaseLock(ext->wdf_interrupt);
    PciResetController(ch);
    drop_events(ch);
    return 0;
}

/* Runs one record in three stages: it checks that the channel exists where the command needs it,
   then that the caller may use it, then acts. Negative results are errors; others are 0, a count
   or the value that attaching returns. The channel number indexes the array unchecked, so callers
   must have compared it with KVXPCI_CHANNELS. */
LONG PciExecuteCommand(PKVXPCI_DEVICE_EXTENSION ext, ULONG channel, const KVX_MSG *record, WDFREQUEST request)
{
    KVX_PCI_CHANNEL *ch = &ext->channels[channel];
    UCHAR type = record->type;
    /* Commands that need the ring, the events or the device. */
    switch (type) {
    case KVX_REQ_CLEAR_MSG_QUEUE:
    case KVX_REQ_CAN_PARAMS:
    case KVX_REQ_CAN_STATE:
    case KVX_REQ_INFO:
    case KVX_REQ_ATTACH:
    case KVX_REQ_DETACH:
    case KVX_REQ_MSG_QUEUE_CNT:
    case KVX_REQ_EVENTS:
        if (!ch->exists)
            return KVX_ERR_NO_MATCHING_CHANNEL;
        break;
    default: break;
    }
    /* Attaching is exempt, so that a second handle learns from the attach case that the channel is
       already open. */
    if (type != KVX_REQ_ATTACH && foreign(ch, request))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;

    switch (type) {
    case KVX_REQ_SEND_MSG:
    case KVX_REQ_SEND_RTR:
    case KVX_REQ_SEND_XMSG:
    case KVX_REQ_SEND_XRTR:
        if (!ch->is_open)
            return KVX_ERR_CHANNEL_NOT_ACTIVE;
        return send_frame(ch, record);
    case KVX_REQ_CONTROL: {
        /* the interrupt path clears the one-shot bits: change them under its lock */
        UCHAR c = record->payload[0];
        WdfInterruptAcquireLock(ext->wdf_interrupt);
        /* The upper six bits choose the kind of message and the lower two are its new setting. 6
           sets frame_msgs to 2, 13 sets state_msgs to 1 and 31 sets bus_error_msgs to 3. Other
           groups change nothing and still return 0. */
        if ((c & 0xFC) == 4)
            ch->frame_msgs = c & 3;
        else if ((c & 0xFC) == 12)
            ch->state_msgs = c & 3;
        else if ((c & 0xFC) == 28)
            ch->bus_error_msgs = c & 3;
        WdfInterruptReleaseLock(ext->wdf_interrupt);
        return 0;
    }
    case KVX_REQ_CAN_INIT:
        if (!ch->is_open)
            return KVX_ERR_CHANNEL_NOT_ACTIVE;
        return controller_setting(ext, ch, record);
    case KVX_REQ_CLEAR_MSG_QUEUE: clear_ring(ext, ch); return 0;
    case KVX_REQ_CAN_PARAMS: return parameter_record(ext, ch);
    case KVX_REQ_CAN_STATE: return state_record(ext, ch);
    case KVX_REQ_INFO: return information_record(ext, ch, record->payload[0], record->payload[1]);
    case KVX_REQ_ATTACH:
        /* The caller names the card by bus and slot, and this device answers only for its own. */
        if (record->payload[0] != ext->bus_number || record->payload[1] != ext->slot_number)
            return KVX_ERR_NO_MATCHING_CHANNEL;
        if (ch->is_open)
            return KVX_ERR_CHANNEL_ALREADY_OPEN;
        ch->opener_file = request ? WdfRequestGetFileObject(request) : NULL;
        /* Old records, message settings and events are cleared before is_open is set, so the new
           opener starts without anything from the last one. */
        WdfInterruptAcquireLock(ext->wdf_interrupt);
        PciRingReset(ch->ring, &ch->loss);
        ch->frame_msgs = ch->state_msgs = ch->bus_error_msgs = 0;
        WdfInterruptReleaseLock(ext->wdf_interrupt);
        drop_events(ch);
        ch->is_open = 1;
        /* On success the caller gets its own third byte back; for KVX_OPEN_CHANNEL it becomes the
           one-byte answer. */
        return record->payload[2];
    case KVX_REQ_DETACH:
        /* Detaching a closed channel succeeds, so closing twice is no error. */
        if (!ch->is_open)
            return 0;
        return PciCloseChannel(ext, channel);
    case KVX_REQ_MSG_QUEUE_CNT: return (LONG)PciRingCount(ext, ch);
    case KVX_REQ_WAIT_ARM:
        if (!ch->is_open)
            return KVX_ERR_CHANNEL_NOT_ACTIVE;
        return wait_started(ext, ch, record->payload[0]);
    case KVX_REQ_EVENTS:
        /* only the opener's events are held */
        if (ch->is_open)
            pass_events(ch, record);
        return 0;
    case KVX_REQ_CAN_EXIT:
        if (!ch->is_open)
            return KVX_ERR_CHANNEL_NOT_ACTIVE;
        /* Stops the controller in reset mode but leaves the channel open with its ring and events,
           so that KVX_REQ_CAN_INIT can start it again. */
        WR(ch, SJA_IER, 0);
        WR(ch, SJA_CMR, SJA_CMR_RRB_CDO);
        WR(ch, SJA_MOD, SJA_MOD_RESET);
        return (RD(ch, SJA_MOD) & SJA_MOD_RESET) ? 0 : KVX_ERR_NO_RESET_MODE;
    default: return KVX_ERR_SERVICE_NOT_SUPPORTED;
    }
}

/* ------------------------------------------------------------------ request handlers */
static NTSTATUS status_of(UCHAR type, LONG result)
{
    if (result == KVX_ERR_CHANNEL_NOT_ACTIVE)
        return STATUS_ACCESS_DENIED;
    /* A queue count maps to busy even when it is valid. PciEvtIoDeviceControl turns that into
       success, while PciEvtIoWrite passes it on as it is. */
    if (result < 0 || type == KVX_REQ_MSG_QUEUE_CNT)
        return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
}

static void complete_result(WDFREQUEST request, NTSTATUS status, LONG result)
{
    /* A write has no output buffer, so the result travels in the information field. The cast
       through LONG_PTR extends the sign and keeps a negative code intact. */
    WdfRequestCompleteWithInformation(request, status, (ULONG_PTR)(LONG_PTR)result);
}

/* One record into the caller's block (its byte 0 names the channel). */
static void read_block(PKVXPCI_DEVICE_EXTENSION ext, WDFREQUEST request, UCHAR *block)
{
    /* Byte 0 is input even though the block is the output buffer; the record is stored from byte 1
       on. */
    ULONG channel = block[0];
    if (channel >= KVXPCI_CHANNELS) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    KVX_PCI_CHANNEL *ch = &ext->channels[channel];
    /* Reading takes records out of the ring, so another handle must not do it for the opener. */
    if (foreign(ch, request)) {
        WdfRequestCompleteWithInformation(request, STATUS_ACCESS_DENIED, 0);
        return;
    }
    NTSTATUS st = PciReadRecord(ext, ch, (KVX_MSG *)(block + 1));
    WdfRequestCompleteWithInformation(request, st, NT_SUCCESS(st) ? KVXPCI_BLOCK_SIZE : 0);
}

void PciEvtIoRead(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfIoQueueGetDevice(queue));
    PVOID buffer;
    /* The size must match exactly, since a successful read reports a whole block. */
    if (length != KVXPCI_BLOCK_SIZE ||
        !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, KVXPCI_BLOCK_SIZE, &buffer, NULL))) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    read_block(ext, request, buffer);
}

void PciEvtIoWrite(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfIoQueueGetDevice(queue));
    WDFMEMORY memory;
    NTSTATUS st = WdfRequestRetrieveInputMemory(request, &memory);
    if (!NT_SUCCESS(st)) {
        complete_result(request, st, KVX_ERR_TRANSMISSION_FAILED);
        return;
    }
    const UCHAR *in = WdfMemoryGetBuffer(memory, NULL);
    /* A longer buffer is accepted and its rest ignored; a shorter one would make the copy below
       read past its end. */
    if (length < KVXPCI_BLOCK_SIZE) {
        complete_result(request, STATUS_INVALID_PARAMETER, KVX_ERR_WRONG_PARAMETERS);
        return;
    }
    if (in[0] >= KVXPCI_CHANNELS) {
        complete_result(request, STATUS_UNSUCCESSFUL, KVX_ERR_UNKNOWN);
        return;
    }
    KVX_MSG record;
    /* The record starts at an odd offset, so it is copied into an aligned variable instead of
       being used in place. */
    memcpy(&record, in + 1, sizeof record);
    LONG result = PciExecuteCommand(ext, in[0], &record, request);
    complete_result(request, status_of(record.type, result), result);
}

/* The codes whose record runs as a command. */
static int is_command_code(ULONG code)
{
    /* The code only admits the request and settles the size of the answer. Which command runs is
       decided by the type byte in the record. */
    switch (code) {
    case KVX_OPEN_CHANNEL:
    case KVX_CLOSE_CHANNEL:
    case KVX_CAN_INIT:
    case KVX_CONTROL:
    case KVX_REQUEST_CAN_PARAMS:
    case KVX_SEND_MSG:
    case KVX_SEND_XMSG:
    case KVX_SEND_RTR:
    case KVX_SEND_XRTR:
    case KVX_CLEAR_RING_CODE:
    case KVX_BUFFER_COUNT:
    case KVX_REQUEST_CAN_STATE:
    case KVX_REQUEST_INFO:
    case KVX_CAN_EXIT_CODE:
    case KVX_PASS_EVENT_OBJECT:
    case KVX_WAIT_STARTED:
    case KVX_CLEAR_MSG_QUEUE:
    case KVX_CLEAR_CMD_QUEUE:
    case KVX_GET_MSG_QUEUE_CNT: return 1;
    default: return 0;
    }
}

/* Checks the code, then the sizes, then fetches the buffers, and only then acts. Each way out
   completes the request exactly once, and it must not be touched after that. */
void PciEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t out_length, size_t in_length, ULONG code)
{
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfIoQueueGetDevice(queue));
    int command = is_command_code(code);
    if (!command && code != KVX_HANDLE && code != KVX_GET_DEV_PARAMS && code != KVX_GET_DEV_NUMBER) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    if ((code == KVX_GET_DEV_PARAMS && out_length != KVXPCI_DEV_PARAMS_SIZE) ||
        (code == KVX_HANDLE && out_length != KVXPCI_BLOCK_SIZE)) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    /* Opening answers with one byte, handing over events with nothing and the others with at least
       a 4-byte value. */
    size_t out_needed = code == KVX_OPEN_CHANNEL ? 1 : code == KVX_PASS_EVENT_OBJECT ? 0 : 4;
    if (out_length < out_needed) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    PVOID buffer = NULL;
    /* Without an output length the pointer stays NULL. The check above lets only
       KVX_PASS_EVENT_OBJECT through that way, and its answer writes nothing. */
    if (out_length)
        WdfRequestRetrieveOutputBuffer(request, 1, &buffer, NULL);
    UCHAR *out = buffer;

    if (code == KVX_GET_DEV_PARAMS) {
        /* Nine 4-byte values make 36 bytes, with the bus at index 2, the slot at 3 and the
           channels' presence from 5 on. There is room for four channels; more would overrun the
           array. */
        ULONG values[9] = {0, 0, ext->bus_number, ext->slot_number, 0, 0, 0, 0, 0};
        for (int i = 0; i < KVXPCI_CHANNELS; ++i)
            values[5 + i] = ext->channels[i].exists;
        memcpy(out, values, sizeof values);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof values);
        return;
    }
    if (code == KVX_GET_DEV_NUMBER) {
        LONG one = 1;
        memcpy(out, &one, 4);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 4);
        return;
    }
    /* KVX_HANDLE and the commands read the block in the one buffer. */
    if (in_length < (code == KVX_HANDLE ? 1u : (size_t)KVXPCI_BLOCK_SIZE)) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    PVOID in_buffer;
    if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 1, &in_buffer, NULL))) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    const UCHAR *in = in_buffer;
    if (code == KVX_HANDLE) {
        read_block(ext, request, out); /* the channel byte is already in place */
        return;
    }
    LONG result;
    NTSTATUS st;
    UCHAR type = in[1];
    if (in[0] >= KVXPCI_CHANNELS) {
        result = KVX_ERR_UNKNOWN;
        st = STATUS_UNSUCCESSFUL;
    } else {
        KVX_MSG record;
        /* Input and output share one buffer, so the record is copied before the answer is written
           over it. */
        memcpy(&record, in + 1, sizeof record);
        result = PciExecuteCommand(ext, in[0], &record, request);
        st = status_of(type, result);
        /* Here the count goes back in the buffer, so a valid one, 0 included, is a success. */
        if (type == KVX_REQ_MSG_QUEUE_CNT && result >= 0)
            st = STATUS_SUCCESS;
    }
    if (code == KVX_PASS_EVENT_OBJECT) {
        WdfRequestCompleteWithInformation(request, st, 0);
    } else if (code == KVX_OPEN_CHANNEL) {
        /* One byte cannot carry an error code, so a failed open shows in the status. */
        out[0] = (UCHAR)result;
        WdfRequestCompleteWithInformation(request, st, 1);
    } else {
        memcpy(out, &result, 4);
        WdfRequestCompleteWithInformation(request, st, 4);
    }
}

void PciEvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG flags)
{
    (void)queue;
    (void)flags;
    /* The framework waits for requests the driver still holds when a queue stops, so the request
       is completed as cancelled instead of holding up the stop. */
    WdfRequestComplete(request, STATUS_CANCELLED);
}
