/* The receive path: four bulk-in reads, the ring, the read handler, and the
   two work items that restart the reads and recover the pipes. */
#include "kvxusb.h"

/* Takes ring_lock for itself, so no caller may hold that lock already: a framework spin lock
   cannot be taken twice by one thread. The answer can be out of date as soon as it is returned,
   because completions add records and reads remove them. */
static ULONG ring_room(PDEVICE_CONTEXT ctx)
{
    WdfSpinLockAcquire(ctx->ring_lock);
    ULONG room = KvxRingRoom(&ctx->ring);
    WdfSpinLockRelease(ctx->ring_lock);
    return room;
}

/* The loss count is cleared together with the ring. Were it left above zero, UsbUnpackTransfer
   would refuse every new record while the empty ring gave UsbEvtIoRead nothing to pop, and
   report_loss runs only after a pop. */
void UsbClearRing(PDEVICE_CONTEXT ctx)
{
    WdfSpinLockAcquire(ctx->ring_lock);
    KvxRingReset(&ctx->ring);
    ctx->lost_count = 0;
    WdfSpinLockRelease(ctx->ring_lock);
}

/* A record that finds the ring full is lost; so is every record after it until
   a read has made room, when one type-21 record {frames, count up to 127} goes
   into the ring at the place of the gap. The caller holds ring_lock. */
static void count_loss(PDEVICE_CONTEXT ctx, const UCHAR *record)
{
    /* Only the first loss of a gap stores a time, so the overrun record carries the moment the gap
       began. Later losses only raise the count. */
    if (ctx->lost_count++ == 0) {
        memcpy(&ctx->lost_sec, record + 3, 4);
        memcpy(&ctx->lost_nsec, record + 7, 4);
    }
}

/* Runs with ring_lock held, right after UsbEvtIoRead has popped a record. If no place is free, the
   count is kept and the next successful read tries again. */
static void report_loss(PDEVICE_CONTEXT ctx)
{
    if (ctx->lost_count == 0)
        return;
    KVX_MSG *m = KvxRingNext(&ctx->ring);
    if (!m)
        return;
    m->type = KVX_MT_OVERRUN;
    m->length = 2;
    m->ts_sec = ctx->lost_sec;
    m->ts_nsec = ctx->lost_nsec;
    m->payload[0] = 1;
    /* The count is limited to 127: 3 lost records are reported as 3, and 300 as 127. */
    m->payload[1] = (UCHAR)(ctx->lost_count > 127 ? 127 : ctx->lost_count);
    /* Zero lets UsbUnpackTransfer store records again. Because this happens under the same hold of
       ring_lock as the commit, the overrun record comes before whatever is received after the gap. */
    ctx->lost_count = 0;
    KvxRingCommit(&ctx->ring);
}

/* wait_started calls this with event_lock held, so ring_lock is taken inside event_lock, the same
   order as in UsbReadComplete. Taking them the other way round elsewhere could deadlock. */
ULONG UsbRingCount(PDEVICE_CONTEXT ctx)
{
    WdfSpinLockAcquire(ctx->ring_lock);
    ULONG n = ctx->ring.count;
    WdfSpinLockRelease(ctx->ring_lock);
    return n;
}

/* Gives a slot its request and its buffer, both children of the USB device object, so the
   framework deletes them with it at the latest. It is also used by UsbReadComplete to replace a
   request, and it leaves busy alone. */
NTSTATUS UsbCreateReadSlot(PDEVICE_CONTEXT ctx, KVX_READ_SLOT *slot)
{
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.ParentObject = (WDFOBJECT)ctx->usb_device;
    NTSTATUS st = WdfRequestCreate(&attrs, (WDFIOTARGET)ctx->usb_device, &slot->read_request);
    if (!NT_SUCCESS(st))
        return st;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.ParentObject = (WDFOBJECT)ctx->usb_device;
    st = WdfMemoryCreate(&attrs, NonPagedPoolNx, KVXU_POOL_TAG, KVX_READ_BUFFER_SIZE, &slot->read_buffer, NULL);
    if (!NT_SUCCESS(st)) {
        /* A slot has both objects or no request. The NULL makes take_slot pass over a slot that
           could not be filled. */
        WdfObjectDelete((WDFOBJECT)slot->read_request);
        slot->read_request = NULL;
    }
    return st;
}

/* Formats and sends one slot's read. */
static NTSTATUS issue_read(PDEVICE_CONTEXT ctx, KVX_READ_SLOT *slot, int *format_failed)
{
    /* The caller must hold the slot through busy, and a request that was sent before must have
       been through WdfRequestReuse. When this function fails, the slot stays busy and the caller
       has to free it. */
    NTSTATUS st = WdfUsbTargetPipeFormatRequestForRead(ctx->bulk_in_pipe, slot->read_request, slot->read_buffer, NULL);
    if (!NT_SUCCESS(st)) {
        /* Only a formatting failure sets the flag; a failed timer allocation or send leaves it
           alone. UsbReadComplete treats the two kinds differently. */
        if (format_failed)
            *format_failed = 1;
        return st;
    }
    WdfRequestSetCompletionRoutine(slot->read_request, UsbReadComplete, slot);
    WDF_REQUEST_SEND_OPTIONS options, *opt = WDF_NO_SEND_OPTIONS;
    if (ctx->product_id == KVX_OLD_PRODUCT_ID) {
        st = WdfRequestAllocateTimer(slot->read_request);
        if (!NT_SUCCESS(st))
            return st;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
        /* A negative timeout is relative and counts units of 100 ns, so 9530000 units are 0.953
           seconds. UsbReadComplete takes the resulting STATUS_IO_TIMEOUT as an idle bus and not as
           a fault. */
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, -9530000);
        opt = &options;
    }
    /* When the send is refused, the completion routine does not run, so the status has to be
       fetched from the request and handed back here. */
    if (!WdfRequestSend(slot->read_request, WdfUsbTargetPipeGetIoTarget(ctx->bulk_in_pipe), opt))
        return WdfRequestGetStatus(slot->read_request);
    return STATUS_SUCCESS;
}

/* Tests and sets busy under one hold of the lock. UsbStartReader and the restart work item may
   both want the same slot, and without this they could send one request twice. */
static int take_slot(PDEVICE_CONTEXT ctx, KVX_READ_SLOT *slot)
{
    int taken = 0;
    WdfSpinLockAcquire(ctx->read_slot_lock);
    if (!slot->busy && slot->read_request) {
        slot->busy = 1;
        taken = 1;
    }
    WdfSpinLockRelease(ctx->read_slot_lock);
    return taken;
}

static void free_slot(PDEVICE_CONTEXT ctx, KVX_READ_SLOT *slot)
{
    WdfSpinLockAcquire(ctx->read_slot_lock);
    slot->busy = 0;
    WdfSpinLockRelease(ctx->read_slot_lock);
}

/* Starts the reads from READER_STOPPED or READER_NO_ROOM. Only the first needs the I/O target
   started, since running out of room leaves it started. A running or stopping reader counts as
   success and is left alone, and states above READER_STOPPED are refused. */
NTSTATUS UsbStartReader(PDEVICE_CONTEXT ctx)
{
    UCHAR state = READER_STATE(ctx);
    NTSTATUS result;
    if (state == READER_RUNNING || state == READER_STOPPING)
        return STATUS_SUCCESS;
    if (state > READER_STOPPED)
        return STATUS_UNSUCCESSFUL;
    if (state == READER_STOPPED)
        result = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->bulk_in_pipe));
    else
        result = STATUS_UNSUCCESSFUL;
    /* The state is set before the first send. A read that completes at once would otherwise find
       another state in UsbReadComplete and give up its slot instead of being sent again. */
    SET_READER_STATE(ctx, READER_RUNNING);

    int started = 0, failed = 0;
    for (int i = 0; i < KVX_READ_SLOTS; ++i) {
        KVX_READ_SLOT *slot = &ctx->read_slots[i];
        /* A slot still busy with an earlier read is passed over; its own completion sends it again
           now that the state is READER_RUNNING. */
        if (!take_slot(ctx, slot))
            continue;
        NTSTATUS st = issue_read(ctx, slot, NULL);
        if (!NT_SUCCESS(st)) {
            free_slot(ctx, slot);
            result = st;
            failed = 1;
        } else {
            started = 1;
        }
    }
    if (started && !failed)
        result = STATUS_SUCCESS;
    /* Reads that did start keep running, and the work item tries the remaining slots again. The
       caller still gets the last failure as the result. */
    if (failed)
        WdfWorkItemEnqueue(ctx->restart_work_item);
    return result;
}

void UsbStopReader(PDEVICE_CONTEXT ctx)
{
    if (READER_STATE(ctx) != READER_STOPPED) {
        /* The state changes before the target is stopped, because stopping cancels the sent reads
           and their completions must no longer find READER_RUNNING, or they would send the reads
           again. */
        SET_READER_STATE(ctx, READER_STOPPED);
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->bulk_in_pipe), WdfIoTargetCancelSentIo);
    }
}

/* Splits one transfer into records and stores them under a single hold of ring_lock. Transfers
   that arrive while the channel is closed are dropped whole, so a new opener does not see old
   traffic from them. */
void UsbUnpackTransfer(PDEVICE_CONTEXT ctx, const UCHAR *transfer, size_t length)
{
    /* is_open changes under the passive lock; completions run outside it */
    if (length < KVX_TRANSFER_HEADER || !__atomic_load_n(&ctx->is_open, __ATOMIC_ACQUIRE))
        return;
    /* The low seven bits of the first byte give the number of records, so 0x83 means 3. The loop
       also ends early when the received bytes run out. */
    unsigned records = transfer[0] & 0x7F;
    size_t offset = KVX_TRANSFER_HEADER;
    KVX_RING *ring = &ctx->ring;
    WdfSpinLockAcquire(ctx->ring_lock);
    for (unsigned k = 0; k < records; ++k) {
        /* Every record must lie whole inside the bytes received. */
        if (offset + KVX_MSG_HEADER > length)
            break;
        unsigned payload = transfer[offset + 1];
        if (payload > KVX_PAYLOAD_SIZE || offset + KVX_MSG_HEADER + payload > length)
            break;
        /* Once a record has been lost, the ring is not even asked, although a read may have made
           room. Storing before report_loss has run would put newer records ahead of the overrun
           record and hide where the gap was. */
        KVX_MSG *slot = ctx->lost_count ? NULL : KvxRingNext(ring);
        if (slot) {
            memcpy(slot, transfer + offset, KVX_MSG_HEADER + payload);
            KvxRingCommit(ring);
        } else {
            count_loss(ctx, transfer + offset);
        }
        offset += KVX_MSG_HEADER + payload;
    }
    WdfSpinLockRelease(ctx->ring_lock);
}

/* Ends one read and normally sends the same slot again, which keeps the reading going without a
   thread. The slot stays busy from the send until this routine either sends it again or frees it;
   each path that does not send again must free it, or the slot is lost to later starts. */
void UsbReadComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context)
{
    KVX_READ_SLOT *slot = context;
    PDEVICE_CONTEXT ctx = GetDeviceContext(WdfIoTargetGetDevice(target));
    NTSTATUS status = params->IoStatus.Status;

    if (!NT_SUCCESS(status)) {
        /* A timeout is expected with the old product's timed reads, so it changes no state and the
           read is sent again below. */
        if (status != STATUS_IO_TIMEOUT) {
            WdfSpinLockAcquire(ctx->reader_state_lock);
            if (!(READER_STATE(ctx) >= READER_STOPPING && ctx->recovery_state != RECOVERY_IDLE))
                SET_READER_STATE(ctx, READER_STOPPING);
            /* Several reads can fail together when a pipe breaks. The change from RECOVERY_IDLE to
               RECOVERY_QUEUED under the lock lets only the first of them queue the work item. */
            int queue = ctx->recovery_state == RECOVERY_IDLE;
            if (queue)
                SET_RECOVERY_STATE(ctx, RECOVERY_QUEUED);
            WdfSpinLockRelease(ctx->reader_state_lock);
            if (queue)
                WdfWorkItemEnqueue(ctx->recovery_work_item);
        }
    } else {
        size_t length = params->Parameters.Usb.Completion->Parameters.PipeRead.Length;
        const UCHAR *data = WdfMemoryGetBuffer(slot->read_buffer, NULL);
        UsbUnpackTransfer(ctx, data, length);
        /* event_lock is held across the signal because UsbDropEvents clears the pointer under it
           and drops the reference afterwards; the event therefore cannot go away during
           KeSetEvent. */
        WdfSpinLockAcquire(ctx->event_lock);
        WdfSpinLockAcquire(ctx->ring_lock);
        if (ctx->rx_event && ctx->ring.count > 0) {
            WdfSpinLockRelease(ctx->ring_lock);
            KeSetEvent(ctx->rx_event, IO_NO_INCREMENT, FALSE);
        } else {
            WdfSpinLockRelease(ctx->ring_lock);
        }
        WdfSpinLockRelease(ctx->event_lock);
    }

    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    if (!NT_SUCCESS(WdfRequestReuse(request, &reuse))) {
        /* A request that cannot be reused is replaced; the restart work item
           issues the new one. */
        WdfObjectDelete((WDFOBJECT)slot->read_request);
        WdfObjectDelete((WDFOBJECT)slot->read_buffer);
        slot->read_request = NULL;
        slot->read_buffer = NULL;
        NTSTATUS st = UsbCreateReadSlot(ctx, slot);
        free_slot(ctx, slot);
        if (NT_SUCCESS(st) && READER_STATE(ctx) == READER_RUNNING)
            WdfWorkItemEnqueue(ctx->restart_work_item);
        return;
    }

    WdfSpinLockAcquire(ctx->read_slot_lock);
    /* After a stop, a failure or a lack of room, each slot that completes is parked here instead
       of being sent again. */
    if (READER_STATE(ctx) != READER_RUNNING) {
        slot->busy = 0;
        WdfSpinLockRelease(ctx->read_slot_lock);
        return;
    }
    /* Reading stops while some places are still free, because the other slots' reads may still be
       on their way and will need them. UsbEvtIoRead starts the reads again once enough records
       have been taken. */
    if (ring_room(ctx) <= KVX_READER_STOP_ROOM) {
        SET_READER_STATE(ctx, READER_NO_ROOM);
        slot->busy = 0;
        WdfSpinLockRelease(ctx->read_slot_lock);
        return;
    }
    WdfSpinLockRelease(ctx->read_slot_lock);

    int format_failed = 0;
    NTSTATUS st = issue_read(ctx, slot, &format_failed);
    if (!NT_SUCCESS(st)) {
        /* A formatting failure parks the reader as if the ring were full, so the next application
           read that finds enough room restarts it. Another failure goes to the work item, which
           tries again. */
        if (format_failed) {
            SET_READER_STATE(ctx, READER_NO_ROOM);
            free_slot(ctx, slot);
        } else if (READER_STATE(ctx) == READER_RUNNING) {
            free_slot(ctx, slot);
            WdfWorkItemEnqueue(ctx->restart_work_item);
        } else {
            free_slot(ctx, slot);
        }
    }
}

/* One record per request: 75 bytes, or 76 with a zero byte in front. Also the
   KVX_HANDLE code, with its output length. */
void UsbEvtIoRead(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    PDEVICE_CONTEXT ctx = GetDeviceContext(WdfIoQueueGetDevice(queue));
    /* Only the handle that opened the channel may take records, because each read removes one from
       the single ring. */
    if (!ctx->is_open || ctx->opener_file != WdfRequestGetFileObject(request)) {
        WdfRequestCompleteWithInformation(request, STATUS_ACCESS_DENIED, 0);
        return;
    }
    NTSTATUS status;
    KVX_RING *ring = &ctx->ring;
    WdfSpinLockAcquire(ctx->ring_lock);
    const KVX_MSG *front = KvxRingFront(ring);
    /* A read does not wait for data: an empty ring fails it at once, and the application uses the
       receive event to learn when to read. */
    if (!front) {
        status = STATUS_PIPE_EMPTY;
    } else {
        WDFMEMORY memory;
        status = WdfRequestRetrieveOutputMemory(request, &memory);
        if (NT_SUCCESS(status)) {
            UCHAR *out = WdfMemoryGetBuffer(memory, NULL);
            /* A length other than these two fails without popping, so the record stays in front
               for the next read. */
            if (length == KVX_MSG_SIZE) {
                memcpy(out, front, KVX_MSG_SIZE);
            } else if (length == KVX_MSG_SIZE + 1) {
                out[0] = 0;
                memcpy(out + 1, front, KVX_MSG_SIZE);
            } else {
                status = STATUS_UNSUCCESSFUL;
            }
            if (NT_SUCCESS(status)) {
                KvxRingPop(ring);
                report_loss(ctx);
            }
        }
    }
    WdfSpinLockRelease(ctx->ring_lock);

    /* The check comes after ring_lock is released, since ring_room takes that lock itself. Its
       limit differs from the one that stops the reads. */
    if (READER_STATE(ctx) == READER_NO_ROOM && ring_room(ctx) > KVX_READER_RESTART_ROOM) {
        NTSTATUS st = UsbStartReader(ctx);
        TraceEvents(TRACE_LEVEL_VERBOSE, 0, "reader restarted after room was made: 0x%08X", (unsigned)st);
    }
    WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? length : 0);
}

void UsbEvtRestartWorkItem(WDFWORKITEM item)
{
    PDEVICE_CONTEXT ctx = GetDeviceContext(WdfWorkItemGetParentObject(item));
    int failed = 0;
    /* The state is looked at before each slot, so a stop or a recovery that begins meanwhile ends
       the loop. */
    for (int i = 0; i < KVX_READ_SLOTS && READER_STATE(ctx) == READER_RUNNING; ++i) {
        KVX_READ_SLOT *slot = &ctx->read_slots[i];
        if (!take_slot(ctx, slot))
            continue;
        if (!NT_SUCCESS(issue_read(ctx, slot, NULL))) {
            free_slot(ctx, slot);
            failed = 1;
        }
    }
    /* While a recovery is pending the item does not queue itself again, because the recovery
       restarts the reads through UsbStartReader. */
    if (failed && READER_STATE(ctx) == READER_RUNNING && RECOVERY_STATE(ctx) == RECOVERY_IDLE)
        WdfWorkItemEnqueue(ctx->restart_work_item);
}

void UsbEvtRecoveryWorkItem(WDFWORKITEM item)
{
    WDFDEVICE device = (WDFDEVICE)WdfWorkItemGetParentObject(item);
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);

    WdfSpinLockAcquire(ctx->reader_state_lock);
    /* Only a queued recovery is carried out; if the state was changed before the item ran, nothing
       is touched. */
    if (ctx->recovery_state != RECOVERY_QUEUED) {
        WdfSpinLockRelease(ctx->reader_state_lock);
        return;
    }
    SET_RECOVERY_STATE(ctx, RECOVERY_RUNNING);
    /* The lock is released before the pipes are handled, because stopping a target and the
       synchronous resets wait, and waiting is not allowed under a spin lock. */
    WdfSpinLockRelease(ctx->reader_state_lock);

    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->interrupt_pipe), WdfIoTargetCancelSentIo);
    NTSTATUS st_int = WdfUsbTargetPipeResetSynchronously(ctx->interrupt_pipe, WDF_NO_HANDLE, NULL);
    UsbStopReader(ctx);
    NTSTATUS st_in = WdfUsbTargetPipeResetSynchronously(ctx->bulk_in_pipe, WDF_NO_HANDLE, NULL);
    /* A port reset is the stronger remedy, used only when a pipe reset failed, with at most five
       attempts ending at the first success. */
    if (!NT_SUCCESS(st_int) || !NT_SUCCESS(st_in)) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            NTSTATUS st = WdfIoTargetSendInternalIoctlSynchronously(
                WdfDeviceGetIoTarget(device), WDF_NO_HANDLE, IOCTL_INTERNAL_USB_RESET_PORT, NULL, NULL, NULL, NULL);
            TraceEvents(TRACE_LEVEL_WARNING, 0, "port reset %d: 0x%08X", attempt + 1, (unsigned)st);
            if (NT_SUCCESS(st))
                break;
        }
    }
    /* The state is read again before each restart, so a change made during the resets leaves the
       remaining pipes stopped. */
    if (RECOVERY_STATE(ctx) == RECOVERY_RUNNING) {
        WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->interrupt_pipe));
        if (RECOVERY_STATE(ctx) == RECOVERY_RUNNING) {
            if (ring_room(ctx) > KVX_READER_STOP_ROOM) {
                UsbStartReader(ctx);
            } else {
                /* Waiting for room: the pipe is started now, so that the read
                   that makes room restarts the reads on a working pipe. */
                WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->bulk_in_pipe));
                SET_READER_STATE(ctx, READER_NO_ROOM);
            }
        }
    }
    WdfSpinLockAcquire(ctx->reader_state_lock);
    /* The state returns to idle only if it is still this run's own, so that a value set by others
       is not overwritten. */
    if (ctx->recovery_state == RECOVERY_RUNNING)
        SET_RECOVERY_STATE(ctx, RECOVERY_IDLE);
    WdfSpinLockRelease(ctx->reader_state_lock);
}
