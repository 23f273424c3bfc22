/* Sending: the write handler with its five slots and the credit, the
   driver's own information answers, the device I/O control codes, and the
   channel's open and close. */
#include "kvxusb.h"

#define INFO(v) ((ULONG_PTR)(LONG_PTR)(v)) /* a negative code, sign-extended */

static const UCHAR default_init_payload[18] = {
    KVX_CONTR_SJA1000, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0x00, 0, 0, 0, 0, 0};

/* A request of another handle while the channel is open with this one. */
static int foreign(PDEVICE_CONTEXT ctx, WDFREQUEST request)
{
    /* Gives 0 while the channel is closed, so callers that need an open channel must test is_open
       themselves, as UsbEvtIoWrite does. */
    return ctx->is_open && ctx->opener_file != WdfRequestGetFileObject(request);
}

/* Puts the driver's own information record into the ring; the caller holds
   ring_lock and has checked that there is room. */
static void put_driver_info(PDEVICE_CONTEXT ctx, UCHAR kind, int from_code)
{
    KVX_RING *ring = &ctx->ring;
    KVX_MSG *m = KvxRingNext(ring);
    m->type = KVX_MT_INFO;
    m->payload[0] = KVX_INFO_SRC_DRIVER;
    const char *text;
    if (from_code) {
        m->payload[1] = kind == 1 ? 1 : 0;
        text = kind == 1 ? "v2.2.2.5" : "ERROR_UNKNOWN_TYPE";
        m->length = (UCHAR)(2 + strlen(text) + 1);
    } else {
        m->payload[1] = kind;
        text = kind == 1 ? "v2.2.2.5" : kind == 2 ? "NOT APPLICABLE" : "";
        /* The length covers the two leading bytes and the text without its terminator: kind 1 has
           8 characters and gives 10, kind 2 has 14 and gives 16. */
        m->length = (UCHAR)(2 + strlen(text));
    }
    memcpy(m->payload + 2, text, strlen(text));
    KvxRingCommit(ring);
}

/* The caller must hold ring_lock, and keep it until put_driver_info has run, or a completion could
   take the last place in between. */
static int ring_full(PDEVICE_CONTEXT ctx) { return KvxRingFull(&ctx->ring); }

/* A semaphore count above zero marks a free slot. Releasing only from zero keeps the count at one,
   since a second release would let two writes share one buffer and request. */
static void release_slot(KVX_WRITE_SLOT *slot)
{
    if (KeReadStateSemaphore(&slot->slot_semaphore) == 0)
        KeReleaseSemaphore(&slot->slot_semaphore, IO_NO_INCREMENT, 1, FALSE);
}

/* Claims a slot, copies the record into it and sends it on the bulk-out pipe. The application's
   request is completed as soon as the send is accepted, and UsbWriteComplete later frees the slot.
   Every exit after the claim and before a successful send must go through done, which frees the
   slot instead. */
void UsbEvtIoWrite(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    PDEVICE_CONTEXT ctx = GetDeviceContext(WdfIoQueueGetDevice(queue));
    if (!ctx->is_open || foreign(ctx, request)) {
        WdfRequestCompleteWithInformation(request, STATUS_ACCESS_DENIED, INFO(KVX_ERR_CHANNEL_NOT_ACTIVE));
        return;
    }

    KVX_WRITE_SLOT *slot = NULL;
    LARGE_INTEGER zero = {.QuadPart = 0};
    WdfSpinLockAcquire(ctx->write_slot_lock);
    for (int i = 0; i < KVX_WRITE_SLOTS && !slot; ++i) {
        KVX_WRITE_SLOT *s = &ctx->write_slots[i];
        /* The zero timeout makes this a try and not a wait, which is what may be done under a spin
           lock. The result is compared with STATUS_SUCCESS because STATUS_TIMEOUT also passes
           NT_SUCCESS. */
        if (KeReadStateSemaphore(&s->slot_semaphore) > 0 &&
            KeWaitForSingleObject(&s->slot_semaphore, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS)
            slot = s;
    }
    WdfSpinLockRelease(ctx->write_slot_lock);
    if (!slot) {
        WdfRequestCompleteWithInformation(request, STATUS_DEVICE_BUSY, INFO(KVX_ERR_CAN_NO_TRANSMIT_BUF));
        return;
    }

    NTSTATUS status;
    ULONG_PTR info;
    WDFMEMORY memory;
    status = WdfRequestRetrieveInputMemory(request, &memory);
    if (!NT_SUCCESS(status)) {
        info = INFO(KVX_ERR_TRANSMISSION_FAILED);
        goto done;
    }
    size_t size;
    const UCHAR *in = WdfMemoryGetBuffer(memory, &size);
    if (size > length)
        size = length;
    /* Without a whole header, neither the type nor the length can be read. */
    if (size < KVX_MSG_HEADER) {
        status = STATUS_INVALID_PARAMETER;
        info = INFO(KVX_ERR_WRONG_PARAMETERS);
        goto done;
    }
    KVX_MSG record;
    /* A short write leaves the rest of the record zero, so the payload tests below read defined
       bytes. Input beyond one record is ignored. */
    memset(&record, 0, sizeof record);
    memcpy(&record, in, size < KVX_MSG_SIZE ? size : KVX_MSG_SIZE);

    /* A question to the driver itself is answered through the ring, as if the device had replied,
       and nothing goes over USB. The test needs two payload bytes because the second one selects
       the answer. */
    if (record.type == KVX_REQ_INFO && size >= KVX_MSG_HEADER + 2 && record.payload[0] == KVX_INFO_SRC_DRIVER) {
        WdfSpinLockAcquire(ctx->ring_lock);
        if (ring_full(ctx)) {
            status = STATUS_DEVICE_BUSY;
            info = INFO(KVX_ERR_NO_BUFFER_AVAILABLE);
        } else {
            put_driver_info(ctx, record.payload[1], 0);
            status = STATUS_SUCCESS;
            info = record.length + KVX_MSG_HEADER;
        }
        WdfSpinLockRelease(ctx->ring_lock);
        /* This success also leaves through done, because the claimed slot was not used. */
        goto done;
    }

    WdfSpinLockAcquire(ctx->credit_lock);
    /* Below the reserve, ordinary records are refused, but a clear of the command queue still
       passes, so an application can empty a full queue. */
    int refused = ctx->credit < KVX_CREDIT_RESERVE && record.type != KVX_REQ_CLEAR_CMD_QUEUE;
    WdfSpinLockRelease(ctx->credit_lock);
    if (refused) {
        status = STATUS_DEVICE_BUSY;
        info = INFO(KVX_ERR_CAN_NO_TRANSMIT_BUF);
        goto done;
    }

    memset(slot->slot_buffer, 0, KVX_TRANSFER_HEADER);
    size_t record_bytes = (size_t)record.length + KVX_MSG_HEADER;
    /* The length byte comes from the application and is checked against both the record size and
       the bytes really given. A record that claims 8 payload bytes but brings 7 is refused. */
    if (record_bytes > KVX_MSG_SIZE || record_bytes > size) {
        status = STATUS_INVALID_PARAMETER;
        info = INFO(KVX_ERR_WRONG_PARAMETERS);
        goto done;
    }
    if (ctx->product_id == KVX_OLD_PRODUCT_ID && record.type == KVX_REQ_CAN_INIT &&
        record.payload[0] == KVX_CONTR_SJA1000) {
        /* The conversion works on a copy, so record keeps the length the application gave, and
           that length is what its request reports at the end. The converted record always goes out
           with 18 payload bytes. */
        KVX_MSG converted = record;
        if (UsbConvertInit(&converted) < 0) {
            status = STATUS_INVALID_PARAMETER;
            info = INFO(KVX_ERR_UNKNOWN);
            goto done;
        }
        record_bytes = KVX_MSG_HEADER + 18;
        memcpy(slot->slot_buffer + KVX_TRANSFER_HEADER, &converted, record_bytes);
    } else {
        memcpy(slot->slot_buffer + KVX_TRANSFER_HEADER, &record, record_bytes);
    }

    /* The timer is allocated beforehand, so that setting the timeout does not make the send fail
       for lack of memory. */
    status = WdfRequestAllocateTimer(slot->slot_request);
    if (!NT_SUCCESS(status)) {
        info = INFO(KVX_ERR_UNKNOWN);
        goto done;
    }
    /* Only the transfer header and the record are sent, not the whole slot buffer. */
    WDFMEMORY_OFFSET range = {0, KVX_TRANSFER_HEADER + record_bytes};
    status = WdfUsbTargetPipeFormatRequestForWrite(ctx->bulk_out_pipe, slot->slot_request, slot->slot_memory, &range);
    if (!NT_SUCCESS(status)) {
        info = INFO(KVX_ERR_TRANSMISSION_FAILED);
        goto done;
    }
    WdfRequestSetCompletionRoutine(slot->slot_request, UsbWriteComplete, slot);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    /* Relative, in units of 100 ns: 1000000 units are 0.1 seconds. A write the device does not
       take is then cancelled and its slot comes back. */
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, -1000000);
    /* Counted before the send, because the completion may run before WdfRequestSend returns and
       would then find nothing to count down. */
    InterlockedIncrement(&ctx->writes_in_flight);
    if (!WdfRequestSend(slot->slot_request, WdfUsbTargetPipeGetIoTarget(ctx->bulk_out_pipe), &options)) {
        status = WdfRequestGetStatus(slot->slot_request);
        /* A refused send gets no completion, so the count is taken back here and the slot is freed
           at done. */
        InterlockedDecrement(&ctx->writes_in_flight);
        info = INFO(KVX_ERR_TRANSMISSION_FAILED);
        goto done;
    }
    WdfSpinLockAcquire(ctx->credit_lock);
    /* An estimate that holds until the next UsbCreditReport replaces it. Without it, a quick
       series of writes would all be judged by the same old report. */
    if (ctx->credit > 0)
        ctx->credit--;
    WdfSpinLockRelease(ctx->credit_lock);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, (ULONG_PTR)record.length + KVX_MSG_HEADER);
    return;

done:
    release_slot(slot);
    WdfRequestCompleteWithInformation(request, status, info);
}

/* Returns the slot and wakes the sender. The transfer's outcome is not passed on, since the
   application's request was completed when the send was accepted. */
void UsbWriteComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context)
{
    (void)params;
    KVX_WRITE_SLOT *slot = context;
    PDEVICE_CONTEXT ctx = GetDeviceContext(WdfIoTargetGetDevice(target));
    /* open_channel sets the count to zero even if writes are still out, and their late completions
       must not take it below zero. */
    if (__atomic_load_n(&ctx->writes_in_flight, __ATOMIC_SEQ_CST) > 0)
        InterlockedDecrement(&ctx->writes_in_flight);
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    int usable = NT_SUCCESS(WdfRequestReuse(request, &reuse));
    if (!usable) {
        /* A request that cannot be reused is replaced, so that the slot is not lost. */
        WDF_OBJECT_ATTRIBUTES attrs;
        WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
        attrs.ParentObject = (WDFOBJECT)ctx->usb_device;
        WDFREQUEST fresh;
        /* The new request is made before the old one is deleted, so the slot never refers to a
           deleted request. If that fails too, the semaphore stays at zero and the slot is not
           offered again. */
        if (NT_SUCCESS(WdfRequestCreate(&attrs, (WDFIOTARGET)ctx->usb_device, &fresh))) {
            WdfObjectDelete((WDFOBJECT)request);
            slot->slot_request = fresh;
            usable = 1;
        }
    }
    if (usable)
        release_slot(slot);
    WdfSpinLockAcquire(ctx->event_lock);
    /* Signalled only after the slot has been released, so a woken sender can find it free. */
    if (ctx->tx_event)
        KeSetEvent(ctx->tx_event, IO_NO_INCREMENT, FALSE);
    WdfSpinLockRelease(ctx->event_lock);
}

/* Replaces the credit with the device's own figure. A report of fewer than two bytes is ignored
   and the old credit stays. */
void UsbCreditReport(WDFUSBPIPE pipe, WDFMEMORY buffer, size_t length, WDFCONTEXT context)
{
    (void)pipe;
    PDEVICE_CONTEXT ctx = context;
    if (length < 2)
        return;
    const UCHAR *report = WdfMemoryGetBuffer(buffer, NULL);
    int places = report[1];
    int in_flight = (UCHAR)__atomic_load_n(&ctx->writes_in_flight, __ATOMIC_SEQ_CST);
    /* Writes not yet completed are taken off the reported places: 20 places with 3 in flight give
       17, and 2 places with 3 in flight give 0 and not a negative credit. */
    int credit = places > in_flight ? places - in_flight : 0;
    if (credit > 127) /* the credit is a signed byte */
        credit = 127;
    WdfSpinLockAcquire(ctx->credit_lock);
    ctx->credit = (signed char)credit;
    WdfSpinLockRelease(ctx->credit_lock);
}

BOOLEAN UsbCreditReadersFailed(WDFUSBPIPE pipe, NTSTATUS status, USBD_STATUS usbd)
{
    (void)pipe;
    TraceEvents(TRACE_LEVEL_WARNING, 0, "interrupt reader failed: 0x%08X 0x%08X", (unsigned)status, (unsigned)usbd);
    /* TRUE asks the framework to reset the pipe and start the continuous reader again, so the
       credit reports resume. */
    return TRUE;
}

void UsbEvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG flags)
{
    (void)queue;
    (void)flags;
    WdfRequestComplete(request, STATUS_CANCELLED);
}

/* Sends one record and waits for the transfer, so it must be called at passive level. It uses
   neither the write slots nor the credit or the in-flight count. The record and the transfer
   header must fit the stack buffer; the callers here pass a bare header or a header with 18 bytes. */
static NTSTATUS write_sync(PDEVICE_CONTEXT ctx, const void *record, ULONG record_bytes)
{
    UCHAR buffer[KVX_WRITE_BUFFER_SIZE];
    memset(buffer, 0, KVX_TRANSFER_HEADER);
    memcpy(buffer + KVX_TRANSFER_HEADER, record, record_bytes);
    WDF_MEMORY_DESCRIPTOR desc;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&desc, buffer, KVX_TRANSFER_HEADER + record_bytes);
    ULONG written = 0;
    return WdfUsbTargetPipeWriteSynchronously(ctx->bulk_out_pipe, WDF_NO_HANDLE, NULL, &desc, &written);
}

/* Sends three bare headers in a fixed order, each one waited for before the next. The first
   failure ends the sequence and is returned, so the later commands are then not sent. */
NTSTATUS UsbSendResetSequence(PDEVICE_CONTEXT ctx)
{
    static const UCHAR types[3] = {KVX_REQ_CLEAR_CMD_QUEUE, KVX_REQ_CAN_EXIT, KVX_REQ_CLEAR_MSG_QUEUE};
    for (int i = 0; i < 3; ++i) {
        KVX_MSG m;
        memset(&m, 0, sizeof m);
        m.type = types[i];
        NTSTATUS st = write_sync(ctx, &m, KVX_MSG_HEADER);
        if (!NT_SUCCESS(st))
            return st;
    }
    return STATUS_SUCCESS;
}

/* Does nothing on the old product. A failure is only traced, because the caller closes the channel
   whatever the outcome. */
void UsbSendDefaultInit(PDEVICE_CONTEXT ctx)
{
    if (ctx->product_id == KVX_OLD_PRODUCT_ID)
        return;
    KVX_MSG m;
    memset(&m, 0, sizeof m);
    m.type = KVX_REQ_CAN_INIT;
    m.length = sizeof default_init_payload;
    memcpy(m.payload, default_init_payload, sizeof default_init_payload);
    NTSTATUS st = write_sync(ctx, &m, KVX_MSG_HEADER + sizeof default_init_payload);
    if (!NT_SUCCESS(st))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "default controller setting failed: 0x%08X", (unsigned)st);
}

/* The pointers are taken out under event_lock and the references dropped after it. Code that
   signals under the lock thus sees a live event or NULL. A second call finds NULL and does
   nothing. */
void UsbDropEvents(PDEVICE_CONTEXT ctx)
{
    WdfSpinLockAcquire(ctx->event_lock);
    PKEVENT rx = ctx->rx_event, tx = ctx->tx_event;
    ctx->rx_event = ctx->tx_event = NULL;
    WdfSpinLockRelease(ctx->event_lock);
    if (rx)
        ObDereferenceObject(rx);
    if (tx)
        ObDereferenceObject(tx);
}

/* Calling this on a closed channel is harmless, as it returns at once. A failed reset is traced
   but does not keep the channel open. */
void UsbCloseChannel(WDFDEVICE device, PDEVICE_CONTEXT ctx)
{
    if (!ctx->is_open)
        return;
    NTSTATUS st = UsbSendResetSequence(ctx);
    if (!NT_SUCCESS(st))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "reset sequence failed: 0x%08X", (unsigned)st);
    UsbSendDefaultInit(ctx);
    UsbDropEvents(ctx);
    ctx->opener_file = NULL;
    /* Cleared after the owner and the events are gone. From here on UsbUnpackTransfer drops what
       arrives, and another handle can open the channel. */
    __atomic_store_n(&ctx->is_open, 0, __ATOMIC_RELEASE);
    /* Pairs with WdfDeviceStopIdle in open_channel and lets the device go idle again. */
    if (ctx->power_saving)
        WdfDeviceResumeIdle(device);
}

/* The caller has checked that the channel is closed. The ring is cleared while is_open is still 0,
   when incoming transfers are dropped, so records of the previous opener do not reach the new one. */
static void open_channel(WDFDEVICE device, PDEVICE_CONTEXT ctx, WDFREQUEST request)
{
    UsbClearRing(ctx);
    NTSTATUS st = UsbSendResetSequence(ctx);
    if (!NT_SUCCESS(st))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "reset sequence failed: 0x%08X", (unsigned)st);
    WdfSpinLockAcquire(ctx->credit_lock);
    /* A starting value that lets writes begin before the first interrupt report has come in. */
    ctx->credit = KVX_CREDIT_AFTER_OPEN;
    __atomic_store_n(&ctx->writes_in_flight, 0, __ATOMIC_SEQ_CST);
    WdfSpinLockRelease(ctx->credit_lock);
    ctx->opener_file = WdfRequestGetFileObject(request);
    /* Set after opener_file, with release order, so that code which sees the channel open through
       an acquire load also sees its owner. */
    __atomic_store_n(&ctx->is_open, 1, __ATOMIC_RELEASE);
    if (ctx->power_saving) {
        st = WdfDeviceStopIdle(device, FALSE);
        if (!NT_SUCCESS(st))
            TraceEvents(TRACE_LEVEL_ERROR, 0, "stop idle failed: 0x%08X", (unsigned)st);
    }
}

/* Takes over both events or neither. The old pair is dropped first, so after a failure no event is
   set. The failure is not returned to the application; it shows up when wait_started answers
   KVX_ERR_SERVICE_NOT_SUPPORTED. */
static void pass_events(PDEVICE_CONTEXT ctx, const UCHAR *in)
{
    const KVX_MSG *record = (const KVX_MSG *)(in + 1);
    unsigned long long h[2];
    KvxHandedOverEvents(record, h);
    HANDLE handles[2] = {(HANDLE)(ULONG_PTR)h[0], (HANDLE)(ULONG_PTR)h[1]};
    UsbDropEvents(ctx);
    PVOID rx = NULL, tx = NULL;
    /* UserMode makes the object manager check the handle's type and access as for the application
       itself. The reference keeps the event alive even if the application closes its handle. */
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handles[0], SYNCHRONIZE, *ExEventObjectType, UserMode, &rx, NULL)))
        return;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handles[1], SYNCHRONIZE, *ExEventObjectType, UserMode, &tx, NULL))) {
        /* The receive event was already referenced and is not stored yet, so its reference must be
           given back here. */
        ObDereferenceObject(rx);
        return;
    }
    WdfSpinLockAcquire(ctx->event_lock);
    ctx->rx_event = rx;
    ctx->tx_event = tx;
    WdfSpinLockRelease(ctx->event_lock);
}

/* Signals what is already true when the application begins to wait; without this, records that
   came before the wait would not wake it until another arrived. Bit 0 of flags asks about received
   records, bit 1 about credit for sending. */
static LONG wait_started(PDEVICE_CONTEXT ctx, UCHAR flags)
{
    if (!ctx->is_open)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    WdfSpinLockAcquire(ctx->event_lock);
    LONG result = 0;
    if (!ctx->rx_event || !ctx->tx_event) {
        result = KVX_ERR_SERVICE_NOT_SUPPORTED;
    } else {
        if ((flags & 1) && UsbRingCount(ctx) > 0)
            KeSetEvent(ctx->rx_event, IO_NO_INCREMENT, FALSE);
        WdfSpinLockAcquire(ctx->credit_lock);
        int credit = ctx->credit;
        WdfSpinLockRelease(ctx->credit_lock);
        if ((flags & 2) && credit > KVX_CREDIT_RESERVE)
            KeSetEvent(ctx->tx_event, IO_NO_INCREMENT, FALSE);
    }
    WdfSpinLockRelease(ctx->event_lock);
    return result;
}

/* How many input bytes a code reads; 0 for the codes that read none. */
static size_t input_needed(ULONG code)
{
    switch (code) {
    /* The sizes follow from the highest byte read: in[13] needs 14 bytes and in[12] needs 13. For
       the event code this is the shorter form, and UsbEvtIoDeviceControl checks the longer one
       itself. */
    case KVX_REQUEST_INFO: return 14;
    case KVX_WAIT_STARTED: return 13;
    case KVX_PASS_EVENT_OBJECT: return 1 + KVX_MSG_HEADER + 8;
    default: return 0;
    }
}

/* Checks the code, the output size and the input size in that order, and only then acts. Most
   codes answer with a 4-byte result while the request itself succeeds, so the application must
   look at the result and not only at the status. */
void UsbEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t out_length, size_t in_length, ULONG code)
{
    WDFDEVICE device = WdfIoQueueGetDevice(queue);
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    int known = (code >= KVX_OPEN_CHANNEL && code <= KVX_CAN_EXIT_CODE) ||
                (code >= KVX_GET_DEV_PARAMS && code <= KVX_GET_MSG_QUEUE_CNT);
    if (!known) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    if (code == KVX_GET_DEV_PARAMS) {
        if (out_length < 7) {
            WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
            return;
        }
    } else if (code != KVX_OPEN_CHANNEL && code != KVX_PASS_EVENT_OBJECT && out_length < 4) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    } else if (code == KVX_OPEN_CHANNEL && out_length < 1) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    const UCHAR *in = NULL;
    size_t needed = input_needed(code);
    if (needed) {
        PVOID buffer;
        if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, needed, &buffer, NULL))) {
            WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
            return;
        }
        in = buffer;
    }
    /* A record of length 21 carries 16 bytes of event data, 8 more than input_needed asked for, so
       it needs this second check before pass_events reads it. */
    if (code == KVX_PASS_EVENT_OBJECT && ((const KVX_MSG *)(in + 1))->length == 21 &&
        in_length < 1 + KVX_MSG_HEADER + 16) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    /* Reading by control code shares the whole read handler, which makes its own owner check and
       completes the request; nothing may touch the request after it. */
    if (code == KVX_HANDLE) {
        UsbEvtIoRead(queue, request, out_length);
        return;
    }
    PVOID out_buffer = NULL;
    if (out_length)
        WdfRequestRetrieveOutputBuffer(request, 1, &out_buffer, NULL);
    UCHAR *out = out_buffer;

    int is_foreign = foreign(ctx, request);
    LONG result = 0;
    switch (code) {
    case KVX_OPEN_CHANNEL:
        /* A channel that is already open answers 0xFE, even to the handle that opened it. The
           request still succeeds, so the byte is the only sign. */
        if (ctx->is_open) {
            out[0] = 0xFE;
        } else {
            open_channel(device, ctx, request);
            out[0] = 0;
        }
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 1);
        return;
    case KVX_GET_DEV_PARAMS: {
        ULONG n = 0;
        /* Succeeds only with seven characters before the terminating zero; a character above 0xFF
           becomes a question mark. A shorter serial fails the request. */
        while (n < 7 && ctx->serial[n]) {
            out[n] = ctx->serial[n] < 0x100 ? (UCHAR)ctx->serial[n] : '?';
            ++n;
        }
        WdfRequestCompleteWithInformation(request, n == 7 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, n);
        return;
    }
    case KVX_GET_DEV_NUMBER: result = 1; break;
    case KVX_PASS_EVENT_OBJECT:
        /* Another handle's events are ignored, yet its request succeeds all the same. */
        if (!is_foreign)
            pass_events(ctx, in);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
        return;
    default:
        /* The codes below are for the opener while the channel is open. On a closed channel nobody
           is foreign, so they run for any handle. */
        if (is_foreign) {
            result = KVX_ERR_CHANNEL_NOT_ACTIVE;
            break;
        }
        switch (code) {
        case KVX_CLOSE_CHANNEL: UsbCloseChannel(device, ctx); break;
        /* These four are accepted with result 0, and nothing is sent to the device. */
        case KVX_CAN_INIT:
        case KVX_CONTROL:
        case KVX_REQUEST_CAN_PARAMS:
        case KVX_REQUEST_CAN_STATE: break;
        case KVX_CLEAR_RING_CODE:
        case KVX_CLEAR_MSG_QUEUE: UsbClearRing(ctx); break;
        case KVX_BUFFER_COUNT:
        case KVX_GET_MSG_QUEUE_CNT: result = (LONG)UsbRingCount(ctx); break;
        case KVX_REQUEST_INFO:
            /* Only questions to the driver itself are handled. The answer goes into the ring and
               is fetched with a read; the result here stays 0 even when the ring was full. */
            if (in[12] == KVX_INFO_SRC_DRIVER) {
                WdfSpinLockAcquire(ctx->ring_lock);
                if (!ring_full(ctx))
                    put_driver_info(ctx, in[13], 1);
                WdfSpinLockRelease(ctx->ring_lock);
            }
            break;
        case KVX_RESET_USB_PIPE: {
            NTSTATUS st = WdfUsbTargetPipeResetSynchronously(ctx->bulk_out_pipe, WDF_NO_HANDLE, NULL);
            if (!NT_SUCCESS(st))
                TraceEvents(TRACE_LEVEL_ERROR, 0, "bulk-out reset failed: 0x%08X", (unsigned)st);
            break;
        }
        case KVX_WAIT_STARTED: result = wait_started(ctx, in[12]); break;
        /* Reached by codes that lie inside the known ranges but have no case of their own. */
        default: result = KVX_ERR_SERVICE_NOT_SUPPORTED; break;
        }
    }
    memcpy(out, &result, 4);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 4);
}
