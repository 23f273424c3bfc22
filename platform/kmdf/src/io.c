/* Driver and device objects, the default queue, requests from device files
   and requests the driver sends to its I/O targets. */
#include "kmdf_internal.h"

/* Implements the framework objects a driver works with and moves requests in two directions.
   Requests from device files enter at kmdf_dispatch, reach the driver one at a time through the
   sequential queue, and leave through complete_file_request. Requests the driver sends go through
   send_request to the USB backend and come back in KmdfUsbTransferComplete, which runs a
   completion routine or wakes a synchronous sender. A krequest with w32 set belongs to the first
   path, one without it to the second. The queue's lock guards its list and state, the target's
   lock guards its sent list, and neither is held while driver callbacks run. */
static kdriver *the_driver;

/* Carries the host's backends and the driver's settings to WdfDeviceCreate, which copies them into
   the device. The created field takes the result back to the host. */
struct WDFDEVICE_INIT {
    kdriver *driver;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_FILEOBJECT_CONFIG file_config;
    WDF_DEVICE_IO_TYPE io_type;
    const KMDF_USB_BACKEND *usb;
    KMDF_PCI_BACKEND *pci;
    kdevice *created;
};

PWDFDEVICE_INIT kmdf_device_init_new(const KMDF_USB_BACKEND *usb);
kdevice *kmdf_device_init_created(PWDFDEVICE_INIT init);
void kmdf_device_init_set_pci(PWDFDEVICE_INIT init, KMDF_PCI_BACKEND *pci);
kdriver *kmdf_driver(void);

/* ------------------------------------------------------------------ driver */
static void driver_dtor(kobj *o)
{
    /* The pointer is cleared only for the registered driver, after which WdfDriverCreate can
       succeed again. */
    if ((kdriver *)o == the_driver)
        the_driver = NULL;
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath, PWDF_OBJECT_ATTRIBUTES attrs,
                         PWDF_DRIVER_CONFIG config, WDFDRIVER *driver)
{
    (void)driverObject;
    /* One driver object may exist at a time; a second create fails until the first is deleted. */
    if (the_driver)
        return STATUS_OBJECT_NAME_COLLISION;
    kdriver *d = kobj_new(sizeof *d, KO_DRIVER, attrs, NULL);
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    d->config = *config;
    /* Length counts bytes, so it is divided down to characters. A path that is too long is cut,
       leaving the last element of the array unwritten. */
    size_t n = registryPath->Length / sizeof(WCHAR);
    if (n >= sizeof d->registry_path / sizeof(WCHAR))
        n = sizeof d->registry_path / sizeof(WCHAR) - 1;
    wmemcpy(d->registry_path, registryPath->Buffer, n);
    d->hdr.dtor = driver_dtor;
    the_driver = d;
    if (driver)
        *driver = (WDFDRIVER)d;
    return STATUS_SUCCESS;
}

WDFDRIVER WdfGetDriver(void) { return (WDFDRIVER)the_driver; }
kdriver *kmdf_driver(void) { return the_driver; }
PWSTR WdfDriverGetRegistryPath(WDFDRIVER driver) { return ((kdriver *)driver)->registry_path; }

/* ------------------------------------------------------------------ device */
PWDFDEVICE_INIT kmdf_device_init_new(const KMDF_USB_BACKEND *usb)
{
    /* The zeroed memory makes callbacks the driver does not set read as NULL, which callers here
       and in the host test before calling. */
    PWDFDEVICE_INIT init = calloc(1, sizeof *init);
    if (init) {
        init->driver = the_driver;
        init->usb = usb;
        init->io_type = WdfDeviceIoBuffered;
    }
    return init;
}

kdevice *kmdf_device_init_created(PWDFDEVICE_INIT init) { return init->created; }
void kmdf_device_init_set_pci(PWDFDEVICE_INIT init, KMDF_PCI_BACKEND *pci) { init->pci = pci; }

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS cb) { init->pnp = *cb; }
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE t) { init->io_type = t; }
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG c, PWDF_OBJECT_ATTRIBUTES a)
{
    (void)a;
    init->file_config = *c;
}

static void device_dtor(kobj *o)
{
    kdevice *d = (kdevice *)o;
    /* Covers a device deleted without the host's tear-down. After that tear-down the count is
       zero, so no server is deleted twice. */
    for (int i = 0; i < d->server_count; ++i)
        W32DeleteDeviceServer(d->servers[i]);
    d->server_count = 0;
    pthread_mutex_destroy(&d->passive_lock);
}

/* Builds the device from init as a child of the driver. Settings must be made in init beforehand,
   since they are copied here. */
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT *init, PWDF_OBJECT_ATTRIBUTES attrs, WDFDEVICE *device)
{
    PWDFDEVICE_INIT in = *init;
    kdevice *d = kobj_new(sizeof *d, KO_DEVICE, attrs, &in->driver->hdr);
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    d->driver = in->driver;
    d->pnp = in->pnp;
    d->file_config = in->file_config;
    d->usb = in->usb;
    d->pci = in->pci;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    /* Recursive, so that a driver callback already under the lock can cause another locked step on
       the same thread, such as the clean-up of a file it closes. */
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&d->passive_lock, &ma);
    pthread_mutexattr_destroy(&ma);
    /* The destructor destroys passive_lock, so it is set only once that mutex exists. From here a
       failure can simply delete the object. */
    d->hdr.dtor = device_dtor;
    d->lower_target = kmdf_target_new(d, &d->hdr, sizeof(kiotarget));
    if (!d->lower_target) {
        WdfObjectDelete((WDFOBJECT)d);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    /* Records the device for the host and clears the driver's pointer, which marks init as used
       up. The host frees the memory itself. */
    in->created = d;
    *init = NULL;
    *device = (WDFDEVICE)d;
    return STATUS_SUCCESS;
}

WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device) { return (WDFDRIVER)((kdevice *)device)->driver; }
WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device) { return (WDFIOTARGET)((kdevice *)device)->lower_target; }

/* Serves the device under the last part of the link: for \DosDevices\Foo the last backslash is at
   index 11, so the name starts at 12 and is Foo. Names are cut to 63 characters. */
NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE device, PCUNICODE_STRING link)
{
    kdevice *d = (kdevice *)device;
    size_t n = link->Length / sizeof(WCHAR), start = 0;
    for (size_t i = 0; i < n; ++i)
        if (link->Buffer[i] == L'\\')
            start = i + 1;
    char name[64];
    size_t k = 0;
    for (size_t i = start; i < n && k + 1 < sizeof name; ++i)
        name[k++] = (char)link->Buffer[i];
    name[k] = 0;
    /* An empty name, as from a link ending in a backslash, and a full server table give the same
       status. */
    if (!k || d->server_count == (int)(sizeof d->servers / sizeof d->servers[0]))
        return STATUS_INVALID_PARAMETER;
    W32_DEVICE_SERVER *s = W32CreateDeviceServer(name, kmdf_dispatch, d);
    if (!s)
        return GetLastError() == ERROR_ALREADY_EXISTS ? STATUS_OBJECT_NAME_COLLISION : STATUS_UNSUCCESSFUL;
    d->servers[d->server_count++] = s;
    return STATUS_SUCCESS;
}

/* Succeeds without registering anything; the name that device files open comes from
   WdfDeviceCreateSymbolicLink. */
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const KMDF_GUID *guid, PCUNICODE_STRING ref)
{
    (void)device;
    (void)guid;
    (void)ref;
    return STATUS_SUCCESS;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES caps)
{
    (void)device;
    (void)caps;
}

/* The idle settings are accepted and ignored, so idling never changes the power state here. */
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS s)
{
    (void)device;
    (void)s;
    return STATUS_SUCCESS;
}

/* Only counts the reference, to be balanced by WdfDeviceResumeIdle. It neither powers the device
   up nor waits, whatever the wait argument says. */
NTSTATUS WdfDeviceStopIdle(WDFDEVICE device, BOOLEAN wait)
{
    (void)wait;
    __atomic_add_fetch(&((kdevice *)device)->idle_refs, 1, __ATOMIC_SEQ_CST);
    return STATUS_SUCCESS;
}

void WdfDeviceResumeIdle(WDFDEVICE device) { __atomic_sub_fetch(&((kdevice *)device)->idle_refs, 1, __ATOMIC_SEQ_CST); }
int KmdfHostIdleReferences(WDFDEVICE device)
{
    return __atomic_load_n(&((kdevice *)device)->idle_refs, __ATOMIC_SEQ_CST);
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT f) { return (WDFDEVICE)((kfile *)f)->device; }

/* ------------------------------------------------------------------ queue */
static void complete_file_request(krequest *r, NTSTATUS status, ULONG_PTR information);

/* Tells the waiters that the queue's state changed; the queue's thread is
   woken only when a request waits for it, so that a request delivered by the
   thread that brought it costs no wake-up of the queue's thread. Called with
   q->lock held. */
static void queue_changed(kqueue *q)
{
    pthread_cond_broadcast(&q->cond);
    /* Only the queue's thread waits on work, so one signal is enough. */
    if (q->head)
        pthread_cond_signal(&q->work);
}

/* Wakes every waiter, the queue's thread included (power, purge, quit). */
static void queue_wake_all(kqueue *q)
{
    pthread_cond_broadcast(&q->cond);
    pthread_cond_broadcast(&q->work);
}

/* Makes r the queue's in_driver and delivers it under the device's passive
   lock. Called with q->lock held; returns with it held. */
static void deliver(kqueue *q, krequest *r)
{
    /* in_driver lasts until the request is completed, in_callback only until the callback returns.
       A driver that keeps a request for later leaves the first set and the second clear, and the
       next request has to wait. */
    q->in_driver = r;
    q->in_callback = 1;
    /* The lock is dropped because the callback may complete the request at once, and completion
       takes it again. */
    pthread_mutex_unlock(&q->lock);

    pthread_mutex_lock(&q->device->passive_lock);
    /* The callback may complete and so delete r; nothing after the call may touch r or w. */
    W32_DEVICE_REQUEST *w = r->w32;
    WDFQUEUE hq = (WDFQUEUE)q;
    WDFREQUEST hr = (WDFREQUEST)r;
    if (w->MajorFunction == W32_DEVICE_READ && q->config.EvtIoRead)
        q->config.EvtIoRead(hq, hr, w->OutputLength);
    else if (w->MajorFunction == W32_DEVICE_WRITE && q->config.EvtIoWrite)
        q->config.EvtIoWrite(hq, hr, w->InputLength);
    else if (w->MajorFunction == W32_DEVICE_IOCTL && q->config.EvtIoDeviceControl)
        q->config.EvtIoDeviceControl(hq, hr, w->OutputLength, w->InputLength, w->IoControlCode);
    else
        WdfRequestComplete(hr, STATUS_INVALID_DEVICE_REQUEST);
    pthread_mutex_unlock(&q->device->passive_lock);

    pthread_mutex_lock(&q->lock);
    /* Lets a power-down that waits for the callback to return go on, even if the driver has kept
       the request. */
    q->in_callback = 0;
    queue_changed(q);
}

/* The queue's thread: takes requests from the head in arrival order and delivers or, during a
   purge, fails them until told to quit. */
static void *queue_main(void *arg)
{
    kqueue *q = arg;
    pthread_mutex_lock(&q->lock);
    for (;;) {
        /* A purge needs neither power nor an idle driver, so waiting requests can be failed while
           the driver still holds one. Normal delivery needs both. */
        while (!q->quit && !(q->head && (q->purge || (q->powered && !q->in_driver))))
            pthread_cond_wait(&q->work, &q->lock);
        if (q->quit)
            break;
        krequest *r = q->head;
        q->head = r->next;
        /* An emptied list must clear tail too, or the next request would be linked behind one
           already taken off. */
        if (!q->head)
            q->tail = NULL;
        if (q->purge) {
            /* complete_file_request takes q->lock itself. This request never became in_driver, so
               the one the driver may hold is not disturbed. */
            pthread_mutex_unlock(&q->lock);
            complete_file_request(r, STATUS_INVALID_DEVICE_STATE, 0);
            pthread_mutex_lock(&q->lock);
            continue;
        }
        deliver(q, r);
    }
    pthread_mutex_unlock(&q->lock);
    return NULL;
}

/* Fails the waiting requests, waits until the driver completes the one it holds, then ends and
   joins the thread. The caller must not hold passive_lock, as the callback this may wait for needs
   it. */
void kmdf_queue_shutdown(kqueue *q)
{
    if (!q)
        return;
    pthread_mutex_lock(&q->lock);
    /* A second call returns at once. The host shuts the queue down and the queue's destructor does
       so again. */
    if (q->quit) {
        pthread_mutex_unlock(&q->lock);
        return;
    }
    q->purge = 1;
    queue_wake_all(q);
    while (q->head || q->in_driver)
        pthread_cond_wait(&q->cond, &q->lock);
    /* Set only when list and driver are empty, because the thread leaves on quit without looking
       at the list. */
    q->quit = 1;
    queue_wake_all(q);
    pthread_mutex_unlock(&q->lock);
    pthread_join(q->thread, NULL);
}

static void queue_dtor(kobj *o)
{
    kqueue *q = (kqueue *)o;
    kmdf_queue_shutdown(q);
    /* Clearing the device's pointer makes later file requests fail as unsupported rather than
       reach a deleted queue. */
    if (q->device->default_queue == q)
        q->device->default_queue = NULL;
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES attrs, WDFQUEUE *queue)
{
    kdevice *d = (kdevice *)device;
    /* Only a sequential default queue is supported, since delivery relies on a single in_driver
       request. */
    if (config->DispatchType != WdfIoQueueDispatchSequential || !config->DefaultQueue)
        return STATUS_NOT_SUPPORTED;
    kqueue *q = kobj_new(sizeof *q, KO_QUEUE, attrs, &d->hdr);
    if (!q)
        return STATUS_INSUFFICIENT_RESOURCES;
    q->device = d;
    q->config = *config;
    pthread_mutex_init(&q->lock, NULL);
    pthread_cond_init(&q->cond, NULL);
    pthread_cond_init(&q->work, NULL);
    if (pthread_create(&q->thread, NULL, queue_main, q) != 0) {
        /* The destructor is not set yet, so this delete does not try to join a thread that never
           started. */
        WdfObjectDelete((WDFOBJECT)q);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    q->hdr.dtor = queue_dtor;
    d->default_queue = q;
    if (queue)
        *queue = (WDFQUEUE)q;
    return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) { return (WDFDEVICE)((kqueue *)queue)->device; }

/* Powering up just wakes the thread. Powering down returns only when the driver holds no request,
   so it can block for as long as the driver keeps one; requests still in the list stay there for
   the next power-up. */
void kmdf_queue_set_power(kqueue *q, int powered)
{
    if (!q)
        return;
    pthread_mutex_lock(&q->lock);
    q->powered = powered;
    if (!powered) {
        /* EvtIoStop is meant for a request the driver has kept, so the callback that delivered it
           must have returned first. */
        while (q->in_callback)
            pthread_cond_wait(&q->cond, &q->lock);
        if (q->in_driver && q->config.EvtIoStop) {
            krequest *r = q->in_driver;
            /* Released so that the driver can complete the request from inside EvtIoStop, which
               takes this lock. */
            pthread_mutex_unlock(&q->lock);
            q->config.EvtIoStop((WDFQUEUE)q, (WDFREQUEST)r, WdfRequestStopActionSuspend);
            pthread_mutex_lock(&q->lock);
        }
        /* The suspend call alone does not end the wait; only completing the request clears
           in_driver. */
        while (q->in_driver)
            pthread_cond_wait(&q->cond, &q->lock);
    }
    queue_wake_all(q);
    pthread_mutex_unlock(&q->lock);
}

/* Returns without waiting for the requests to be failed; kmdf_queue_shutdown does the waiting.
   Requests that arrive later are still queued, and the thread fails them. */
void kmdf_queue_purge(kqueue *q)
{
    if (!q)
        return;
    pthread_mutex_lock(&q->lock);
    q->purge = 1;
    queue_wake_all(q);
    pthread_mutex_unlock(&q->lock);
}

/* ------------------------------------------------------------------ requests from device files */
void kmdf_dispatch(void *context, W32_DEVICE_REQUEST *w)
{
    /* Opens and closes are answered here without the queue, so they work even when the device is
       powered down. Everything else becomes a krequest. */
    kdevice *d = context;
    switch (w->MajorFunction) {
    case W32_DEVICE_CREATE: {
        kfile *f = kobj_new(sizeof *f, KO_FILE, NULL, &d->hdr);
        if (!f) {
            W32CompleteDeviceRequest(w, STATUS_INSUFFICIENT_RESOURCES, 0, 0);
            return;
        }
        f->device = d;
        /* Later requests on this open carry the same pointer, which is how they find their file
           object. */
        w->FileContext = f;
        W32CompleteDeviceRequest(w, STATUS_SUCCESS, 0, 0);
        return;
    }
    case W32_DEVICE_CLOSE: {
        kfile *f = w->FileContext;
        if (f) {
            /* Clean-up runs before close, both under the passive lock so that they cannot overlap
               a queue callback from another thread. The file object is deleted only after both. */
            pthread_mutex_lock(&d->passive_lock);
            if (d->file_config.EvtFileCleanup)
                d->file_config.EvtFileCleanup((WDFFILEOBJECT)f);
            if (d->file_config.EvtFileClose)
                d->file_config.EvtFileClose((WDFFILEOBJECT)f);
            pthread_mutex_unlock(&d->passive_lock);
            WdfObjectDelete((WDFOBJECT)f);
        }
        W32CompleteDeviceRequest(w, STATUS_SUCCESS, 0, 0);
        return;
    }
    default: break;
    }
    kqueue *q = d->default_queue;
    krequest *r = q ? kobj_new(sizeof *r, KO_REQUEST, NULL, NULL) : NULL;
    if (!r) {
        /* Having no queue means the device takes no such requests; with a queue, the failure was
           one of memory. */
        W32CompleteDeviceRequest(w, q ? STATUS_INSUFFICIENT_RESOURCES : STATUS_INVALID_DEVICE_REQUEST, 0, 0);
        return;
    }
    r->w32 = w;
    r->queue = q;
    r->file = w->FileContext;
    pthread_mutex_lock(&q->lock);
    /* The queue's thread is gone or about to leave, so a request linked now would never be
       completed. */
    if (q->quit) {
        pthread_mutex_unlock(&q->lock);
        WdfObjectDelete((WDFOBJECT)r);
        W32CompleteDeviceRequest(w, STATUS_INVALID_DEVICE_STATE, 0, 0);
        return;
    }
    /* A request that finds the queue idle is delivered by the thread that
       brought it, saving the hand-over to the queue's thread; the order and
       the one-at-a-time rule are the same. */
    if (!q->head && !q->in_driver && q->powered && !q->purge) {
        deliver(q, r);
        pthread_mutex_unlock(&q->lock);
        return;
    }
    if (q->tail)
        q->tail->next = r;
    else
        q->head = r;
    q->tail = r;
    /* Also wakes the thread when the queue is unpowered or busy; it then checks its condition and
       sleeps again. */
    queue_changed(q);
    pthread_mutex_unlock(&q->lock);
}

/* Answers the device file, frees the queue for its next request and deletes r, in that order. Call
   it without q->lock. */
static void complete_file_request(krequest *r, NTSTATUS status, ULONG_PTR information)
{
    W32_DEVICE_REQUEST *w = r->w32;
    ULONG out = 0;
    /* Limits the bytes handed back to the caller's buffer: with OutputLength 64 and information
       100, out is 64 while information is still reported as 100. Errors and writes return no data,
       but warnings do, as NT_ERROR is false for them. */
    if (!NT_ERROR(status) && w->MajorFunction != W32_DEVICE_WRITE)
        out = information < w->OutputLength ? (ULONG)information : w->OutputLength;
    W32CompleteDeviceRequest(w, status, information, out);
    kqueue *q = r->queue;
    pthread_mutex_lock(&q->lock);
    /* A request failed by a purge was never in_driver, so the check keeps it from releasing the
       one the driver holds. */
    if (q->in_driver == r)
        q->in_driver = NULL;
    queue_changed(q);
    pthread_mutex_unlock(&q->lock);
    WdfObjectDelete((WDFOBJECT)r);
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information)
{
    krequest *r = (krequest *)request;
    /* Only requests from device files are completed this way; for one made by WdfRequestCreate the
       call does nothing. */
    if (r->w32) {
        if (r->completed)
            return;
        r->completed = 1;
        complete_file_request(r, status, information);
    }
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status)
{
    /* Uses the byte count stored earlier by WdfRequestSetInformation. */
    WdfRequestCompleteWithInformation(request, status, ((krequest *)request)->information);
}

void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information)
{
    ((krequest *)request)->information = information;
}

/* The memory object is a child of the request and points straight at the caller's buffer without
   copying, so it must not be used after the request is completed. */
static NTSTATUS wrap_memory(krequest *r, size_t length, WDFMEMORY *memory)
{
    kmemory *m = kobj_new(sizeof *m, KO_MEMORY, NULL, &r->hdr);
    if (!m)
        return STATUS_INSUFFICIENT_RESOURCES;
    m->buffer = r->w32->Buffer;
    m->size = length;
    *memory = (WDFMEMORY)m;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY *memory)
{
    krequest *r = (krequest *)request;
    /* A read has no input, and an empty input counts as too small. */
    if (!r->w32 || r->w32->MajorFunction == W32_DEVICE_READ || r->w32->InputLength == 0)
        return STATUS_BUFFER_TOO_SMALL;
    return wrap_memory(r, r->w32->InputLength, memory);
}

NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY *memory)
{
    krequest *r = (krequest *)request;
    /* The mirror case: a write has no output. Input and output of a control request share one
       buffer, so writing output overwrites input not yet read. */
    if (!r->w32 || r->w32->MajorFunction == W32_DEVICE_WRITE || r->w32->OutputLength == 0)
        return STATUS_BUFFER_TOO_SMALL;
    return wrap_memory(r, r->w32->OutputLength, memory);
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t min, PVOID *buffer, size_t *length)
{
    krequest *r = (krequest *)request;
    /* Zero length is refused even when min is 0, so success always means at least one byte. */
    if (!r->w32 || r->w32->MajorFunction == W32_DEVICE_READ || r->w32->InputLength < min || r->w32->InputLength == 0)
        return STATUS_BUFFER_TOO_SMALL;
    *buffer = r->w32->Buffer;
    if (length)
        *length = r->w32->InputLength;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t min, PVOID *buffer, size_t *length)
{
    krequest *r = (krequest *)request;
    /* On success length gets the full output size, which may be more than min. */
    if (!r->w32 || r->w32->MajorFunction == W32_DEVICE_WRITE || r->w32->OutputLength < min || r->w32->OutputLength == 0)
        return STATUS_BUFFER_TOO_SMALL;
    *buffer = r->w32->Buffer;
    if (length)
        *length = r->w32->OutputLength;
    return STATUS_SUCCESS;
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) { return (WDFFILEOBJECT)((krequest *)request)->file; }

/* ------------------------------------------------------------------ I/O targets and sent requests */
static void target_dtor(kobj *o)
{
    kiotarget *t = (kiotarget *)o;
    /* Cancels and waits for the sent requests, whose completions still use the lock and condition
       destroyed next. */
    WdfIoTargetStop((WDFIOTARGET)t, WdfIoTargetCancelSentIo);
    pthread_mutex_destroy(&t->lock);
    pthread_cond_destroy(&t->cond);
}

/* The size lets a caller allocate a larger structure that starts with a kiotarget; it must be at
   least that big. */
kiotarget *kmdf_target_new(kdevice *device, kobj *parent, size_t size)
{
    kiotarget *t = kobj_new(size, KO_IOTARGET, NULL, parent);
    if (!t)
        return NULL;
    t->device = device;
    pthread_mutex_init(&t->lock, NULL);
    pthread_cond_init(&t->cond, NULL);
    t->hdr.dtor = target_dtor;
    return t;
}

/* Number of coming WdfRequestReuse calls that are to fail, shared by every request. */
static int request_reuse_failures;
void KmdfHostFailRequestReuse(int count) { __atomic_store_n(&request_reuse_failures, count, __ATOMIC_SEQ_CST); }

static void request_dtor(kobj *o)
{
    krequest *r = (krequest *)o;
    /* A request from a device file has no sync lock or condition to destroy; WdfRequestCreate
       alone sets them up. */
    if (!r->w32) {
        pthread_mutex_destroy(&r->sync_lock);
        pthread_cond_destroy(&r->sync_cond);
    }
}

/* Makes a request for sending, with w32 left unset. The sync lock and condition serve senders that
   wait instead of using a completion routine. */
NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attrs, WDFIOTARGET target, WDFREQUEST *request)
{
    krequest *r = kobj_new(sizeof *r, KO_REQUEST, attrs, NULL);
    if (!r)
        return STATUS_INSUFFICIENT_RESOURCES;
    r->default_target = (kiotarget *)target;
    pthread_mutex_init(&r->sync_lock, NULL);
    pthread_cond_init(&r->sync_cond, NULL);
    r->hdr.dtor = request_dtor;
    *request = (WDFREQUEST)r;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestReuse(WDFREQUEST request, PWDF_REQUEST_REUSE_PARAMS params)
{
    krequest *r = (krequest *)request;
    int n = __atomic_load_n(&request_reuse_failures, __ATOMIC_SEQ_CST);
    /* Takes one failure from the counter without losing a concurrent change; a failed exchange
       reloads n and tries again. With the counter at 2, two calls fail and the third goes through. */
    while (n > 0 &&
           !__atomic_compare_exchange_n(&request_reuse_failures, &n, n - 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        ;
    if (n > 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    /* Only the results of the last send are reset; the completion routine and the memory stay as
       they were. */
    r->status = params ? params->Status : STATUS_SUCCESS;
    r->timed_out = 0;
    r->sent_to = NULL;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestAllocateTimer(WDFREQUEST request)
{
    (void)request;
    return STATUS_SUCCESS;
}

/* With a routine set, completion calls it; with none, completion signals the sync condition
   instead. */
void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine, WDFCONTEXT context)
{
    krequest *r = (krequest *)request;
    r->routine = routine;
    r->routine_context = context;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST request) { return ((krequest *)request)->status; }

/* Call with t->lock held. A request that is not in the list is accepted, and only its link is
   cleared. */
static void sent_unlink(kiotarget *t, krequest *r)
{
    krequest **p = &t->sent;
    while (*p && *p != r)
        p = &(*p)->sent_next;
    if (*p)
        *p = r->sent_next;
    r->sent_next = NULL;
}

/* Compares addresses without reading r, and needs t->lock held. */
static int sent_contains(kiotarget *t, krequest *r)
{
    for (krequest *s = t->sent; s; s = s->sent_next)
        if (s == r)
            return 1;
    return 0;
}

/* FALSE means the request was not sent: its status says why, and no completion follows. TRUE means
   the completion will run or already has. */
static BOOLEAN send_request(krequest *r, kiotarget *t, LONGLONG timeout)
{
    const KMDF_USB_BACKEND *usb = t->device->usb;
    if (!t->is_pipe || !usb) {
        r->status = STATUS_NOT_SUPPORTED;
        return FALSE;
    }
    pthread_mutex_lock(&t->lock);
    if (t->stopped) {
        pthread_mutex_unlock(&t->lock);
        r->status = STATUS_INVALID_DEVICE_STATE;
        return FALSE;
    }
    /* Linked and counted before the submit, because the backend may complete the transfer before
       submit returns and the completion expects to find it here. */
    r->sent_to = t;
    r->timed_out = 0;
    r->sent_next = t->sent;
    t->sent = r;
    t->outstanding++;
    pthread_mutex_unlock(&t->lock);

    kmemory *m = (kmemory *)r->memory;
    r->transfer.endpoint = t->endpoint;
    r->transfer.buffer = (char *)m->buffer + r->offset;
    r->transfer.length = (ULONG)r->length;
    r->transfer.framework = r;
    /* Set before the submit so that it cannot overwrite the status of a quick completion. */
    r->status = STATUS_PENDING;
    /* A negative timeout is relative and a positive one absolute: with kmdf_now() at 1000, -50
       gives a deadline of 1050, while 50 is itself the deadline. Zero means no timeout. The timer
       is armed before the submit so that the completion can disarm it. */
    if (timeout < 0) {
        r->deadline = kmdf_now() + (ULONGLONG)(-timeout);
        kmdf_timer_arm(r);
    } else if (timeout > 0) {
        r->deadline = (ULONGLONG)timeout;
        kmdf_timer_arm(r);
    }
    NTSTATUS st = usb->submit(usb->context, &r->transfer);
    if (!NT_SUCCESS(st)) {
        /* Undoes the bookkeeping the completion would have done. A backend that refuses a transfer
           must therefore not complete it as well, or outstanding would drop twice. */
        kmdf_timer_disarm(r);
        pthread_mutex_lock(&t->lock);
        sent_unlink(t, r);
        t->outstanding--;
        pthread_cond_broadcast(&t->cond);
        pthread_mutex_unlock(&t->lock);
        r->sent_to = NULL;
        r->status = st;
        return FALSE;
    }
    /* r is not touched after a good submit, since its completion routine may already have reused
       or deleted it. */
    return TRUE;
}

BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_SEND_OPTIONS options)
{
    krequest *r = (krequest *)request;
    LONGLONG timeout = 0;
    /* The timeout counts only when its flag is set. */
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT))
        timeout = options->Timeout;
    /* send_request reads the memory object without a check, so a request that was never formatted
       is stopped here. */
    if (!r->memory) {
        r->status = STATUS_INVALID_DEVICE_REQUEST;
        return FALSE;
    }
    return send_request(r, (kiotarget *)target, timeout);
}

/* Asks the backend to cancel a request still in its target's sent list. The timeout mark is set
   only then, so the completion can tell an expired timer from an ordinary cancel. */
void kmdf_cancel_sent(krequest *r, int timed_out)
{
    kiotarget *t = r->sent_to;
    if (!t)
        return;
    pthread_mutex_lock(&t->lock);
    int found = sent_contains(t, r);
    if (found && timed_out)
        r->timed_out = 1;
    pthread_mutex_unlock(&t->lock);
    /* Called without t->lock, because the backend may complete the transfer inside cancel and the
       completion takes that lock. */
    if (found)
        t->device->usb->cancel(t->device->usb->context, &r->transfer);
}

void KmdfUsbTransferComplete(KMDF_USB_TRANSFER *transfer, NTSTATUS status, ULONG length)
{
    krequest *r = transfer->framework;
    /* Kept in a local because the completion routine may reuse r, which clears sent_to. */
    kiotarget *t = r->sent_to;
    kmdf_timer_disarm(r);
    pthread_mutex_lock(&t->lock);
    sent_unlink(t, r);
    int timed_out = r->timed_out;
    pthread_mutex_unlock(&t->lock);
    /* Only a cancelled transfer is turned into a timeout. One that finished just as the timer
       fired keeps its own result. */
    if (timed_out && status == STATUS_CANCELLED)
        status = STATUS_IO_TIMEOUT;
    /* Keeps a backend from reporting more than was asked for: 600 bytes on a 512-byte request
       become 512. */
    if (length > r->length)
        length = (ULONG)r->length;
    r->status = status;
    memset(&r->params, 0, sizeof r->params);
    memset(&r->usb_params, 0, sizeof r->usb_params);
    r->params.Size = sizeof r->params;
    r->params.Type = WdfRequestTypeUsb;
    r->params.IoStatus.Status = status;
    r->params.IoStatus.Information = length;
    r->params.Parameters.Usb.Completion = &r->usb_params;
    r->usb_params.UsbdStatus = NT_SUCCESS(status)           ? USBD_STATUS_SUCCESS
                               : status == STATUS_CANCELLED ? USBD_STATUS_CANCELED
                                                            : USBD_STATUS_STALL_PID;
    r->usb_params.Type = r->is_read ? WdfUsbRequestTypePipeRead : WdfUsbRequestTypePipeWrite;
    /* The PipeRead member is filled for writes too; Type tells the direction. */
    r->usb_params.Parameters.PipeRead.Buffer = r->memory;
    r->usb_params.Parameters.PipeRead.Length = length;
    r->usb_params.Parameters.PipeRead.Offset = r->offset;
    /* The routine may send or delete the request, so only t is used after it. */
    if (r->routine)
        r->routine((WDFREQUEST)r, (WDFIOTARGET)t, &r->params, r->routine_context);
    else {
        pthread_mutex_lock(&r->sync_lock);
        r->sync_done = 1;
        pthread_cond_broadcast(&r->sync_cond);
        pthread_mutex_unlock(&r->sync_lock);
    }
    pthread_mutex_lock(&t->lock);
    /* Lowered only after the routine has returned, so a waiting WdfIoTargetStop also waits for
       routines. A routine that stops its own target with such a wait would block on itself. */
    t->outstanding--;
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->lock);
}

/* Sends a request without a completion routine and sleeps until the completion sets sync_done. The
   caller's buffer is used directly and must stay valid until this returns. Do not call it from the
   thread the backend needs to complete transfers. */
NTSTATUS kmdf_send_sync(kiotarget *t, void *buffer, ULONG length, int is_read, LONGLONG timeout, ULONG *done)
{
    krequest *r;
    NTSTATUS st = WdfRequestCreate(NULL, (WDFIOTARGET)t, (WDFREQUEST *)&r);
    if (!NT_SUCCESS(st))
        return st;
    kmemory *m = kobj_new(sizeof *m, KO_MEMORY, NULL, &r->hdr);
    if (!m) {
        WdfObjectDelete((WDFOBJECT)r);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m->buffer = buffer;
    m->size = length;
    r->memory = (WDFMEMORY)m;
    r->length = length;
    r->is_read = is_read;
    /* A send that was refused gets no completion, so waiting for one would never end; its status
       is already set. */
    if (send_request(r, t, timeout)) {
        pthread_mutex_lock(&r->sync_lock);
        while (!r->sync_done)
            pthread_cond_wait(&r->sync_cond, &r->sync_lock);
        pthread_mutex_unlock(&r->sync_lock);
    }
    /* the completion's last touch of the target follows its signal */
    pthread_mutex_lock(&t->lock);
    pthread_mutex_unlock(&t->lock);
    st = r->status;
    if (done)
        *done = (ULONG)r->params.IoStatus.Information;
    WdfObjectDelete((WDFOBJECT)r);
    return st;
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET target)
{
    kiotarget *t = (kiotarget *)target;
    pthread_mutex_lock(&t->lock);
    int was_stopped = t->stopped;
    t->stopped = 0;
    /* running is claimed under the lock, so two starts at once launch the reader only once. The
       launch itself comes after the unlock. */
    int start_reader = t->reader.configured && !t->reader.running;
    if (start_reader)
        t->reader.running = 1;
    pthread_mutex_unlock(&t->lock);
    (void)was_stopped;
    if (start_reader)
        kmdf_reader_start(t);
    return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action)
{
    kiotarget *t = (kiotarget *)target;
    pthread_mutex_lock(&t->lock);
    /* Set first, so that no new send can join while this call cancels or waits. Clearing running
       lets the next start launch the reader again. */
    t->stopped = 1;
    t->reader.running = 0;
    if (action == WdfIoTargetCancelSentIo) {
        /* The requests are noted under the lock and cancelled without it, since a completion run
           inside cancel takes the lock and changes the list. */
        krequest *snapshot[64];
        int n = 0;
        for (krequest *s = t->sent; s && n < 64; s = s->sent_next)
            snapshot[n++] = s;
        pthread_mutex_unlock(&t->lock);
        for (int i = 0; i < n; ++i)
            t->device->usb->cancel(t->device->usb->context, &snapshot[i]->transfer);
        pthread_mutex_lock(&t->lock);
    }
    /* Cancelling is only a request to the backend, so that action waits for the completions as
       well. Leaving requests pending returns at once. */
    if (action != WdfIoTargetLeaveSentIoPending)
        while (t->outstanding > 0)
            pthread_cond_wait(&t->cond, &t->lock);
    pthread_mutex_unlock(&t->lock);
}

WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET target) { return (WDFDEVICE)((kiotarget *)target)->device; }

/* Supports only the port reset, and only with a USB backend; the request, both buffers and the
   options are ignored, and the byte count is zero. */
NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                                   PWDF_MEMORY_DESCRIPTOR in, PWDF_MEMORY_DESCRIPTOR out,
                                                   PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytes)
{
    (void)request;
    (void)in;
    (void)out;
    (void)options;
    kiotarget *t = (kiotarget *)target;
    if (bytes)
        *bytes = 0;
    if (code != IOCTL_INTERNAL_USB_RESET_PORT || !t->device->usb)
        return STATUS_INVALID_DEVICE_REQUEST;
    return t->device->usb->reset_port(t->device->usb->context);
}

/* Sends without a timeout and skips the check in WdfRequestSend, so r->memory must already be set. */
BOOLEAN send_request_public(krequest *r, kiotarget *t) { return send_request(r, t, 0); }
