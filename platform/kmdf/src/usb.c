/* The USB target device, its interface and pipes, and the continuous reader. */
#include "kmdf_internal.h"

/* Provides the USB device, interface and pipe objects on top of the backend attached to a device,
   which does the actual transfers and resets. Selecting a configuration builds one interface with
   a pipe for each backend endpoint, so it has to come before any pipe is fetched. A pipe is itself
   an I/O target, and both handles are the same pointer. The continuous reader owns a small set of
   requests per pipe and sends each one again when it completes, as long as the flags guarded by
   the pipe's lock say the target is running. Without a backend there is no USB device to create. */
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attrs, WDFUSBDEVICE *usbDevice)
{
    kdevice *d = (kdevice *)device;
    if (!d->usb)
        return STATUS_NO_SUCH_DEVICE;
    (void)attrs;
    kusbdevice *u = (kusbdevice *)kmdf_target_new(d, &d->hdr, sizeof(kusbdevice));
    if (!u)
        return STATUS_INSUFFICIENT_RESOURCES;
    u->target.hdr.type = KO_USBDEVICE;
    *usbDevice = (WDFUSBDEVICE)u;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE usbDevice, PWDF_OBJECT_ATTRIBUTES pipeAttrs,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params)
{
    (void)pipeAttrs;
    kusbdevice *u = (kusbdevice *)usbDevice;
    const KMDF_USB_BACKEND *b = u->target.device->usb;
    if (params->Type != WdfUsbTargetDeviceSelectConfigTypeSingleInterface)
        return STATUS_NOT_SUPPORTED;
    if (u->iface)
        WdfObjectDelete((WDFOBJECT)u->iface);
    kusbinterface *i = kobj_new(sizeof *i, KO_USBINTERFACE, NULL, &u->target.hdr);
    if (!i)
        return STATUS_INSUFFICIENT_RESOURCES;
    i->usb = u;
    /* At most eight pipes are made, however many the backend lists. */
    for (int k = 0; k < b->pipe_count && k < 8; ++k) {
        /* The interface is the parent of its pipes, so they belong to it and not directly to the
           USB device. */
        kiotarget *p = kmdf_target_new(u->target.device, &i->hdr, sizeof(kiotarget));
        if (!p)
            return STATUS_INSUFFICIENT_RESOURCES;
        p->is_pipe = 1;
        p->endpoint = b->pipes[k].endpoint;
        /* Type 3 gives an interrupt pipe; any other value is treated as bulk. */
        p->pipe_type = b->pipes[k].type == 3 ? WdfUsbPipeTypeInterrupt : WdfUsbPipeTypeBulk;
        p->max_packet = b->pipes[k].max_packet;
        i->pipes[i->pipe_count++] = p;
    }
    u->iface = i;
    params->Types.SingleInterface.ConfiguredUsbInterface = (WDFUSBINTERFACE)i;
    params->Types.SingleInterface.NumberConfiguredPipes = (UCHAR)i->pipe_count;
    return STATUS_SUCCESS;
}

void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE usbDevice, PUSB_DEVICE_DESCRIPTOR desc)
{
    const KMDF_USB_BACKEND *b = ((kusbdevice *)usbDevice)->target.device->usb;
    /* Fields not set below stay zero, among them the manufacturer and product string indexes,
       which in USB means there is no such string. */
    memset(desc, 0, sizeof *desc);
    desc->bLength = sizeof *desc;
    desc->bDescriptorType = 1;
    /* The version is binary-coded decimal: 0x0200 is 2.00 and 0x0110 is 1.10. */
    desc->bcdUSB = b->high_speed ? 0x0200 : 0x0110;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = b->vendor_id;
    desc->idProduct = b->product_id;
    /* Must stay equal to the one index that WdfUsbTargetDeviceQueryString answers. */
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
}

NTSTATUS WdfUsbTargetDeviceQueryString(WDFUSBDEVICE usbDevice, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                       USHORT *string, USHORT *numCharacters, UCHAR index, USHORT langId)
{
    (void)request;
    (void)options;
    (void)langId;
    const KMDF_USB_BACKEND *b = ((kusbdevice *)usbDevice)->target.device->usb;
    if (index != 3 || !b->serial)
        return STATUS_INVALID_PARAMETER;
    USHORT units[127];
    int n = b->serial(b->context, units, 127);
    /* The count may exceed the array if the backend reports the full length, so it is clamped
       before it is used to copy. */
    if (n > 127)
        n = 127;
    /* Without a buffer the call only reports the length, so a caller can ask first and allocate
       afterwards. */
    if (!string) {
        *numCharacters = (USHORT)n;
        return STATUS_SUCCESS;
    }
    int room = *numCharacters;
    /* Lengths are in characters and no terminator is added. With 16 characters and room for 10,
       ten are copied, the count becomes 16 and the status is STATUS_BUFFER_OVERFLOW. */
    memcpy(string, units, sizeof(USHORT) * (size_t)(n < room ? n : room));
    *numCharacters = (USHORT)n;
    return n > room ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice, PWDF_USB_DEVICE_INFORMATION info)
{
    const KMDF_USB_BACKEND *b = ((kusbdevice *)usbDevice)->target.device->usb;
    info->Traits = b->high_speed ? WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED : 0;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE usbDevice)
{
    const KMDF_USB_BACKEND *b = ((kusbdevice *)usbDevice)->target.device->usb;
    return b->reset_port(b->context);
}

BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE iface) { return (BYTE)((kusbinterface *)iface)->pipe_count; }

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE iface, UCHAR index, PWDF_USB_PIPE_INFORMATION info)
{
    kusbinterface *i = (kusbinterface *)iface;
    if (index >= i->pipe_count)
        return NULL;
    kiotarget *p = i->pipes[index];
    if (info) {
        info->MaximumPacketSize = p->max_packet;
        info->EndpointAddress = p->endpoint;
        info->PipeType = p->pipe_type;
        /* A fixed figure that does not come from the backend. */
        info->MaximumTransferSize = 4096;
    }
    return (WDFUSBPIPE)p;
}

/* Bit 7 of an endpoint address is its direction: 0x81 is endpoint 1 in, 0x02 is endpoint 2 out. */
BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE pipe) { return (((kiotarget *)pipe)->endpoint & 0x80) != 0; }
BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE pipe) { return (((kiotarget *)pipe)->endpoint & 0x80) == 0; }
/* There is nothing to switch off, because format checks lengths against the memory object only and
   not against the packet size. */
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe) { (void)pipe; }
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe) { return (WDFIOTARGET)pipe; }

/* Records the memory and range in the request without sending anything. The direction has to match
   the endpoint, so a read on 0x02 is refused. */
static NTSTATUS format(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory, void *offset, int is_read)
{
    krequest *r = (krequest *)request;
    kiotarget *p = (kiotarget *)pipe;
    if (!memory || (is_read != ((p->endpoint & 0x80) != 0)))
        return STATUS_INVALID_PARAMETER;
    kmemory *m = (kmemory *)memory;
    PWDFMEMORY_OFFSET o = offset;
    size_t off = o ? o->BufferOffset : 0;
    /* A zero BufferLength means the rest of the memory: size 64 with offset 16 gives 48. An offset
       past the end makes this wrap, which the next test catches by looking at the offset first. */
    size_t len = o && o->BufferLength ? o->BufferLength : m->size - off;
    if (off > m->size || len > m->size - off)
        return STATUS_INVALID_BUFFER_SIZE_KMDF;
    r->memory = memory;
    r->offset = off;
    r->length = len;
    r->is_read = is_read;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory, void *offset)
{
    return format(pipe, request, memory, offset, 1);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory, void *offset)
{
    return format(pipe, request, memory, offset, 0);
}

/* Takes only plain buffer descriptors and only out pipes. The caller's request is not used, and
   the timeout is 0 unless its flag is set in the options. */
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                            PWDF_MEMORY_DESCRIPTOR desc, PULONG written)
{
    (void)request;
    LONGLONG timeout = options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) ? options->Timeout : 0;
    if (!desc || desc->Type != WdfMemoryDescriptorTypeBuffer || !WdfUsbTargetPipeIsOutEndpoint(pipe))
        return STATUS_INVALID_PARAMETER;
    return kmdf_send_sync((kiotarget *)pipe, desc->u.BufferType.Buffer, desc->u.BufferType.Length, 0, timeout, written);
}

NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options)
{
    (void)request;
    (void)options;
    kiotarget *p = (kiotarget *)pipe;
    return p->device->usb->reset_pipe(p->device->usb->context, p->endpoint);
}

/* ------------------------------------------------------------------ continuous reader */
static void reader_issue(kiotarget *p, krequest *r);

static void reader_complete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                            WDFCONTEXT ctx)
{
    (void)target;
    kiotarget *p = ctx;
    krequest *r = (krequest *)request;
    kcontinuous_reader *cr = &p->reader;
    NTSTATUS st = params->IoStatus.Status;
    if (NT_SUCCESS(st)) {
        /* The same memory receives the next read as soon as the request is issued again, so the
           callback must take what it needs before it returns. */
        cr->config.EvtUsbTargetPipeReadComplete((WDFUSBPIPE)p, r->memory, params->IoStatus.Information,
                                                cr->config.EvtUsbTargetPipeReadCompleteContext);
    } else {
        pthread_mutex_lock(&p->lock);
        int running = cr->running && !p->stopped;
        pthread_mutex_unlock(&p->lock);
        /* A read that fails while the target is stopping ends quietly; the driver is not told of a
           failure. */
        if (!running)
            return;
        /* Called without the lock held. Each failed read asks separately, and with no callback the
           answer is to go on. */
        BOOLEAN again = cr->config.EvtUsbTargetPipeReadersFailed
                            ? cr->config.EvtUsbTargetPipeReadersFailed((WDFUSBPIPE)p, st,
                                                                       params->Parameters.Usb.Completion->UsbdStatus)
                            : TRUE;
        if (!again) {
            pthread_mutex_lock(&p->lock);
            /* Clearing the flag also ends the other pending reads, since reader_issue checks it
               before each one is sent. */
            cr->running = 0;
            pthread_mutex_unlock(&p->lock);
            return;
        }
        p->device->usb->reset_pipe(p->device->usb->context, p->endpoint);
    }
    reader_issue(p, r);
}

static void reader_issue(kiotarget *p, krequest *r)
{
    pthread_mutex_lock(&p->lock);
    int running = p->reader.running && !p->stopped;
    pthread_mutex_unlock(&p->lock);
    if (!running)
        return;
    /* A completed request has to be reused before it can be sent again. */
    WdfRequestReuse((WDFREQUEST)r, NULL);
    send_request_public(r, p);
}

/* Sends the whole set. The running flag must be set beforehand, or reader_issue returns without
   sending, and no read may still be in flight, because that is not checked. */
void kmdf_reader_start(kiotarget *p)
{
    for (int i = 0; i < p->reader.count; ++i)
        reader_issue(p, p->reader.reads[i]);
}

NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE pipe, PWDF_USB_CONTINUOUS_READER_CONFIG config)
{
    kiotarget *p = (kiotarget *)pipe;
    if (p->reader.configured || !config->EvtUsbTargetPipeReadComplete || !config->TransferLength)
        return STATUS_INVALID_DEVICE_REQUEST;
    p->reader.config = *config;
    /* Zero pending reads means two, and a request for 20 is cut to eight. */
    int n = config->NumPendingReads ? config->NumPendingReads : 2;
    if (n > 8)
        n = 8;
    for (int i = 0; i < n; ++i) {
        WDFREQUEST r;
        WDFMEMORY m;
        WDF_OBJECT_ATTRIBUTES a;
        WDF_OBJECT_ATTRIBUTES_INIT(&a);
        a.ParentObject = (WDFOBJECT)p;
        NTSTATUS st = WdfRequestCreate(&a, (WDFIOTARGET)p, &r);
        if (!NT_SUCCESS(st))
            return st;
        /* The memory hangs below its request and the request below the pipe, so all of it goes
           away with the pipe. */
        a.ParentObject = (WDFOBJECT)r;
        st = WdfMemoryCreate(&a, NonPagedPoolNx, 0, config->TransferLength, &m, NULL);
        if (!NT_SUCCESS(st))
            return st;
        krequest *kr = (krequest *)r;
        /* Fills in directly what format would otherwise record, plus the completion routine that
           keeps the read going. */
        kr->memory = m;
        kr->length = config->TransferLength;
        kr->is_read = 1;
        kr->routine = reader_complete;
        kr->routine_context = p;
        p->reader.reads[p->reader.count++] = kr;
    }
    p->reader.configured = 1;
    pthread_mutex_lock(&p->lock);
    /* If the target is already running, the reads begin now; otherwise they wait for a later
       kmdf_reader_start. */
    int start = !p->stopped && p->reader.running;
    pthread_mutex_unlock(&p->lock);
    if (start)
        kmdf_reader_start(p);
    return STATUS_SUCCESS;
}
