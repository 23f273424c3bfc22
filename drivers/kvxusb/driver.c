/* Driver entry, device add, the device's start, power transitions and
   removal, and the device-number map in the registry. */
#include "kvxusb.h"

static const KMDF_GUID kvx_interface_class = {
    0x56CFB3E4, 0xDE30, 0x4C19, {0x81, 0x3A, 0xD5, 0xCA, 0x4F, 0x14, 0x9C, 0x2F}};
/* Counts up at each device add and goes back to 0 only in UsbDriverEntry, so a number is not
   reused while the driver stays loaded, even after an unplug. */
static USHORT next_device_number;

DECLARE_CONST_UNICODE_STRING(devnum_name, L"devnum");
DECLARE_CONST_UNICODE_STRING(parameters_name, L"Parameters");
DECLARE_CONST_UNICODE_STRING(placeholder_name, L"_SerialNumbers");
DECLARE_CONST_UNICODE_STRING(power_saving_name, L"EnablePowerSaving");

static NTSTATUS UsbEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init);
static NTSTATUS UsbEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
static NTSTATUS UsbEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated);
static NTSTATUS UsbEvtD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
static NTSTATUS UsbEvtD0ExitPreInterruptsDisabled(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
static NTSTATUS UsbEvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
static void UsbEvtSurpriseRemoval(WDFDEVICE device);
static void UsbEvtFileCleanup(WDFFILEOBJECT file);
static void UsbEvtDriverCleanup(WDFOBJECT driver);

/* The path is opened with no parent key, so it must be a full registry path. On success the caller
   owns the handle and has to close it. */
static NTSTATUS open_service_key(PCUNICODE_STRING path, WDFKEY *key)
{
    return WdfRegistryOpenKey(NULL, path, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, key);
}

static void service_path_of(WDFDEVICE device, UNICODE_STRING *path)
{
    RtlInitUnicodeString(path, WdfDriverGetRegistryPath(WdfDeviceGetDriver(device)));
}

/* The map is rebuilt at every load, so that no interface unplugged while the
   driver was not loaded lingers in it. */
static NTSTATUS UsbResetDevnumKey(PCUNICODE_STRING registry_path)
{
    WDFKEY service, devnum;
    /* Without a service key the driver still loads, only without a map. A device start fails later
       instead, because UsbPublishDeviceNumber returns its own failure to open the key. */
    if (!NT_SUCCESS(open_service_key(registry_path, &service)))
        return STATUS_SUCCESS;
    NTSTATUS st = WdfRegistryOpenKey(service, &devnum_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &devnum);
    if (NT_SUCCESS(st)) {
        /* Removing the key also deletes the key object, so this handle must not be closed
           afterwards. */
        WdfRegistryRemoveKey(devnum);
    } else if (st != STATUS_OBJECT_NAME_NOT_FOUND) {
        WdfRegistryClose(service);
        /* If the old key exists but cannot be opened, it stays as it is and the load goes on. */
        return STATUS_SUCCESS;
    }
    st = WdfRegistryCreateKey(service, &devnum_name, KEY_ALL_ACCESS, REG_OPTION_NON_VOLATILE_KMDF, NULL,
                              WDF_NO_OBJECT_ATTRIBUTES, &devnum);
    if (NT_SUCCESS(st)) {
        /* This entry is written at load, before there is any device, so whoever lists the map must
           expect one value that is not a serial number. */
        st = WdfRegistryAssignULong(devnum, &placeholder_name, 0);
        WdfRegistryClose(devnum);
    }
    WdfRegistryClose(service);
    return st;
}

/* The string is not copied: it points into ctx->serial, so it needs the terminator written in
   UsbEvtPrepareHardware and is valid only as long as the context. */
static UNICODE_STRING serial_name(PDEVICE_CONTEXT ctx)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, ctx->serial);
    return s;
}

/* Stores the device number under the interface's serial number. The devnum key is opened, not
   created, so it relies on UsbResetDevnumKey having made it. A missing key is returned and fails
   the device start, while a failed value write is only traced. */
static NTSTATUS UsbPublishDeviceNumber(WDFDEVICE device, PDEVICE_CONTEXT ctx)
{
    UNICODE_STRING path;
    service_path_of(device, &path);
    WDFKEY service, devnum;
    NTSTATUS st = open_service_key(&path, &service);
    if (!NT_SUCCESS(st))
        return st;
    st = WdfRegistryOpenKey(service, &devnum_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &devnum);
    if (NT_SUCCESS(st)) {
        UNICODE_STRING name = serial_name(ctx);
        NTSTATUS set = WdfRegistryAssignULong(devnum, &name, ctx->device_number);
        if (!NT_SUCCESS(set))
            TraceEvents(TRACE_LEVEL_ERROR, 0, "device number not published: 0x%08X", (unsigned)set);
        WdfRegistryClose(devnum);
    }
    WdfRegistryClose(service);
    return st;
}

/* Takes the serial number out of the map again. Failures are not passed on; a value left behind
   stays until the next load rebuilds the key. */
static void UsbRemoveDeviceNumber(WDFDEVICE device, PDEVICE_CONTEXT ctx)
{
    UNICODE_STRING path;
    service_path_of(device, &path);
    WDFKEY service, devnum;
    if (!NT_SUCCESS(open_service_key(&path, &service)))
        return;
    if (NT_SUCCESS(WdfRegistryOpenKey(service, &devnum_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &devnum))) {
        UNICODE_STRING name = serial_name(ctx);
        NTSTATUS st = WdfRegistryRemoveValue(devnum, &name);
        if (!NT_SUCCESS(st))
            TraceEvents(TRACE_LEVEL_WARNING, 0, "device number value not removed: 0x%08X", (unsigned)st);
        WdfRegistryClose(devnum);
    }
    WdfRegistryClose(service);
}

/* Any key or value that is missing or unreadable counts as power saving off, and any non-zero
   value is reduced to 1. */
static UCHAR read_power_saving(WDFDRIVER driver)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, WdfDriverGetRegistryPath(driver));
    WDFKEY service, parameters;
    ULONG value = 0;
    if (!NT_SUCCESS(open_service_key(&path, &service)))
        return 0;
    if (NT_SUCCESS(
            WdfRegistryOpenKey(service, &parameters_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &parameters))) {
        if (!NT_SUCCESS(WdfRegistryQueryULong(parameters, &power_saving_name, &value)))
            value = 0;
        WdfRegistryClose(parameters);
    }
    WdfRegistryClose(service);
    return value != 0;
}

NTSTATUS UsbDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, UsbEvtDeviceAdd);
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.EvtCleanupCallback = UsbEvtDriverCleanup;
    next_device_number = 0;
    /* The map is reset even when the driver object could not be created, but the creation status
       is reported first. Device adds come only after this function returns, so the map is ready
       before the first number is published. */
    NTSTATUS st = WdfDriverCreate(driver_object, registry_path, &attrs, &config, WDF_NO_HANDLE);
    NTSTATUS map = UsbResetDevnumKey(registry_path);
    if (!NT_SUCCESS(st))
        return st;
    return map;
}

static void UsbEvtDriverCleanup(WDFOBJECT driver)
{
    (void)driver;
    TraceEvents(TRACE_LEVEL_INFORMATION, 0, "driver unloaded");
}

static NTSTATUS UsbEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init)
{
    /* The callbacks, I/O type and file settings are stored in init, so they must be set before
       WdfDeviceCreate, which takes init over. */
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDeviceD0Entry = UsbEvtD0Entry;
    pnp.EvtDeviceD0Exit = UsbEvtD0Exit;
    pnp.EvtDeviceD0ExitPreInterruptsDisabled = UsbEvtD0ExitPreInterruptsDisabled;
    pnp.EvtDevicePrepareHardware = UsbEvtPrepareHardware;
    pnp.EvtDeviceReleaseHardware = UsbEvtReleaseHardware;
    pnp.EvtDeviceSurpriseRemoval = UsbEvtSurpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WDF_FILEOBJECT_CONFIG file_config;
    /* Only cleanup is handled, so the framework completes opening a handle by itself. Having a
       handle is thus not the same as having the channel open, which is_open tracks. */
    WDF_FILEOBJECT_CONFIG_INIT(&file_config, NULL, NULL, UsbEvtFileCleanup);
    WdfDeviceInitSetFileObjectConfig(init, &file_config, WDF_NO_OBJECT_ATTRIBUTES);

    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attrs, DEVICE_CONTEXT);
    WDFDEVICE device;
    NTSTATUS st = WdfDeviceCreate(&init, &attrs, &device);
    if (!NT_SUCCESS(st))
        return st;
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    /* The ring is made usable before the queue exists, so no read request can meet an unset ring. */
    KvxRingReset(&ctx->ring);

    WDF_DEVICE_PNP_CAPABILITIES caps;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
    /* Tells Windows that the interface may be unplugged without a warning to the user. */
    caps.SurpriseRemovalOK = WdfTrue;
    WdfDeviceSetPnpCapabilities(device, &caps);

    ctx->power_saving = read_power_saving(driver);
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    /* The device cannot wake itself from sleep while the system runs. With power saving off,
       idling is disabled and the user gets no control over it either. */
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
    idle.DxState = WdfPowerDeviceD3;
    idle.Enabled = ctx->power_saving ? WdfTrue : WdfFalse;
    idle.UserControlOfIdleSettings = ctx->power_saving ? WdfTrue : WdfFalse;
    st = WdfDeviceAssignS0IdleSettings(device, &idle);
    if (!NT_SUCCESS(st))
        return st;

    WDF_IO_QUEUE_CONFIG queue;
    /* One sequential queue serves reads, writes and control requests, so the next request is
       handed out only after the current one is completed. Changing the dispatch type would let
       these handlers run side by side on the shared context. */
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queue, WdfIoQueueDispatchSequential);
    queue.EvtIoRead = UsbEvtIoRead;
    queue.EvtIoWrite = UsbEvtIoWrite;
    queue.EvtIoDeviceControl = UsbEvtIoDeviceControl;
    queue.EvtIoStop = UsbEvtIoStop;
    st = WdfIoQueueCreate(device, &queue, WDF_NO_OBJECT_ATTRIBUTES, WDF_NO_HANDLE);
    if (!NT_SUCCESS(st))
        return st;

    WDF_WORKITEM_CONFIG work;
    WDF_OBJECT_ATTRIBUTES work_attrs;
    WDF_WORKITEM_CONFIG_INIT(&work, UsbEvtRestartWorkItem);
    WDF_OBJECT_ATTRIBUTES_INIT(&work_attrs);
    /* With the device as parent, both work items are deleted along with it and need no clean-up of
       their own. */
    work_attrs.ParentObject = (WDFOBJECT)device;
    st = WdfWorkItemCreate(&work, &work_attrs, &ctx->restart_work_item);
    if (!NT_SUCCESS(st))
        return st;
    WDF_WORKITEM_CONFIG_INIT(&work, UsbEvtRecoveryWorkItem);
    st = WdfWorkItemCreate(&work, &work_attrs, &ctx->recovery_work_item);
    if (!NT_SUCCESS(st))
        return st;

    /* Numbers run from 0 to KVX_MAX_DEVICES - 1, that is 0 to 999. The number is taken this late
       so that a failure in the steps above does not use one up. */
    if (next_device_number >= KVX_MAX_DEVICES)
        return STATUS_UNSUCCESSFUL;
    ctx->device_number = next_device_number++;

    WCHAR link[64];
    swprintf(link, 64, L"\\DosDevices\\kvxusbdev%d", ctx->device_number);
    UNICODE_STRING link_name;
    RtlInitUnicodeString(&link_name, link);
    return WdfDeviceCreateSymbolicLink(device, &link_name);
}

/* Sorts the configured pipes by type and direction. If two pipes match the same role, the later
   one wins. */
static NTSTATUS find_pipes(PDEVICE_CONTEXT ctx)
{
    BYTE count = WdfUsbInterfaceGetNumConfiguredPipes(ctx->usb_interface);
    for (BYTE i = 0; i < count; ++i) {
        WDF_USB_PIPE_INFORMATION info;
        WDF_USB_PIPE_INFORMATION_INIT(&info);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(ctx->usb_interface, i, &info);
        if (info.PipeType == WdfUsbPipeTypeInterrupt && WdfUsbTargetPipeIsInEndpoint(pipe)) {
            ctx->interrupt_pipe = pipe;
            /* The continuous reader asks this pipe for only 4 bytes, and the framework would
               otherwise insist on a multiple of the packet size. */
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsInEndpoint(pipe)) {
            ctx->bulk_in_pipe = pipe;
        } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsOutEndpoint(pipe)) {
            ctx->bulk_out_pipe = pipe;
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        }
    }
    /* The framework zeroes a new context, so a pipe that was not found is still NULL here. */
    if (!ctx->interrupt_pipe || !ctx->bulk_in_pipe || !ctx->bulk_out_pipe)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    return STATUS_SUCCESS;
}

/* Prepares the fixed set of write and read slots once, so that sending and receiving reuse them.
   The write requests and buffers are children of the USB target and go away with it, so an early
   return on failure needs no clean-up. */
static NTSTATUS create_slots(PDEVICE_CONTEXT ctx)
{
    for (int i = 0; i < KVX_WRITE_SLOTS; ++i) {
        KVX_WRITE_SLOT *s = &ctx->write_slots[i];
        WDF_OBJECT_ATTRIBUTES attrs;
        WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
        attrs.ParentObject = (WDFOBJECT)ctx->usb_device;
        NTSTATUS st = WdfRequestCreate(&attrs, (WDFIOTARGET)ctx->usb_device, &s->slot_request);
        if (!NT_SUCCESS(st))
            return st;
        st = WdfMemoryCreate(&attrs, NonPagedPoolNx, KVXU_POOL_TAG, KVX_WRITE_BUFFER_SIZE, &s->slot_memory,
                             (PVOID *)&s->slot_buffer);
        if (!NT_SUCCESS(st))
            return st;
        /* Starting at 1 with a limit of 1 marks the slot as free and lets one user hold it at a
           time. */
        KeInitializeSemaphore(&s->slot_semaphore, 1, 1);
        s->slot_index = (UCHAR)i;
    }
    for (int i = 0; i < KVX_READ_SLOTS; ++i) {
        NTSTATUS st = UsbCreateReadSlot(ctx, &ctx->read_slots[i]);
        if (!NT_SUCCESS(st))
            return st;
        ctx->read_slots[i].busy = 0;
    }
    return STATUS_SUCCESS;
}

static NTSTATUS UsbEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    (void)raw;
    (void)translated;
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    /* The USB target marks the setup as done: a later call with the target present creates no
       second set of pipes, slots and locks. */
    if (ctx->usb_device)
        return STATUS_SUCCESS;
    NTSTATUS st = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &ctx->usb_device);
    if (!NT_SUCCESS(st))
        return st;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS config;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&config);
    st = WdfUsbTargetDeviceSelectConfig(ctx->usb_device, WDF_NO_OBJECT_ATTRIBUTES, &config);
    if (!NT_SUCCESS(st))
        return st;
    ctx->usb_interface = config.Types.SingleInterface.ConfiguredUsbInterface;
    st = find_pipes(ctx);
    if (!NT_SUCCESS(st))
        return st;
    st = create_slots(ctx);
    if (!NT_SUCCESS(st))
        return st;
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.ParentObject = (WDFOBJECT)device;
    /* The locks must exist before the device enters D0, since UsbEvtD0Entry takes credit_lock and
       reader_state_lock. */
    WDFSPINLOCK *locks[] = {&ctx->ring_lock,   &ctx->write_slot_lock, &ctx->event_lock,
                            &ctx->credit_lock, &ctx->read_slot_lock,  &ctx->reader_state_lock};
    for (size_t i = 0; i < sizeof locks / sizeof locks[0]; ++i) {
        st = WdfSpinLockCreate(&attrs, locks[i]);
        if (!NT_SUCCESS(st))
            return st;
    }

    st = WdfDeviceCreateDeviceInterface(device, &kvx_interface_class, NULL);
    if (!NT_SUCCESS(st))
        return st;
    USB_DEVICE_DESCRIPTOR descriptor;
    WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usb_device, &descriptor);
    ctx->product_id = descriptor.idProduct;
    USHORT units[32];
    USHORT count = 32;
    st = WdfUsbTargetDeviceQueryString(ctx->usb_device, WDF_NO_HANDLE, NULL, units, &count, descriptor.iSerialNumber,
                                       0x0409);
    if (!NT_SUCCESS(st))
        return st;
    /* serial holds 8 characters including the terminator. "0012345" just fits: 7 characters, with
       the 0 at index 7. A longer string fails the start instead of overrunning the array. */
    if (count > 7) {
        TraceEvents(TRACE_LEVEL_ERROR, 0, "serial string of %u characters", count);
        return STATUS_BUFFER_OVERFLOW;
    }
    for (USHORT i = 0; i < count; ++i)
        ctx->serial[i] = units[i];
    ctx->serial[count] = 0;
    /* The serial number is the name of the map entry, so it must be read and terminated first. */
    st = UsbPublishDeviceNumber(device, ctx);
    if (!NT_SUCCESS(st))
        return st;

    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    /* The speed is only traced; failing to read it does not stop the start. */
    if (NT_SUCCESS(WdfUsbTargetDeviceRetrieveInformation(ctx->usb_device, &info)))
        TraceEvents(TRACE_LEVEL_INFORMATION, 0, "high speed: %d",
                    (info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0);

    ctx->rx_event = ctx->tx_event = NULL;
    /* No bulk reader runs until UsbEvtD0Entry starts it, and forbid_recovery leaves a stopped
       reader as it is. */
    SET_READER_STATE(ctx, READER_STOPPED);

    WDF_USB_CONTINUOUS_READER_CONFIG reader;
    /* This only configures the reader of 4-byte credit reports. Reading begins when UsbEvtD0Entry
       starts the pipe's I/O target. */
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&reader, UsbCreditReport, ctx, 4);
    reader.EvtUsbTargetPipeReadersFailed = UsbCreditReadersFailed;
    return WdfUsbTargetPipeConfigContinuousReader(ctx->interrupt_pipe, &reader);
}

static NTSTATUS UsbEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated)
{
    (void)translated;
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    /* An empty serial means that the start failed before it was read, so nothing was published. */
    if (ctx->serial[0])
        UsbRemoveDeviceNumber(device, ctx);
    return STATUS_SUCCESS;
}

/* Brings the context back to "closed" at each power-up: no opener, an empty ring, full starting
   credit and no writes under way. A channel that was open before a sleep therefore has to be
   opened again. */
static NTSTATUS UsbEvtD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous)
{
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    ctx->opener_file = NULL;
    UsbClearRing(ctx);
    /* Credit and writes in flight change together under the lock, so a holder of it cannot see one
       fresh and one stale. */
    WdfSpinLockAcquire(ctx->credit_lock);
    ctx->credit = KVX_CREDIT_AFTER_OPEN;
    __atomic_store_n(&ctx->writes_in_flight, 0, __ATOMIC_SEQ_CST);
    WdfSpinLockRelease(ctx->credit_lock);
    __atomic_store_n(&ctx->is_open, 0, __ATOMIC_RELEASE);
    NTSTATUS st;
    /* The previous state is D3Final when the device first starts; only a return from a real
       low-power state needs the port reset. */
    if (previous != WdfPowerDeviceD3Final) {
        st = WdfUsbTargetDeviceResetPortSynchronously(ctx->usb_device);
        if (!NT_SUCCESS(st))
            return st;
    }
    st = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->interrupt_pipe));
    if (!NT_SUCCESS(st))
        return st;
    WdfSpinLockAcquire(ctx->reader_state_lock);
    /* Lifts the ban left by the last forbid_recovery, and does so before the reader starts. */
    SET_RECOVERY_STATE(ctx, RECOVERY_IDLE);
    WdfSpinLockRelease(ctx->reader_state_lock);
    st = UsbStartReader(ctx);
    TraceEvents(TRACE_LEVEL_VERBOSE, 0, "reader started: 0x%08X", (unsigned)st);
    /* A reader that did not start is only traced; the device still counts as powered up. */
    return STATUS_SUCCESS;
}

static NTSTATUS UsbEvtD0ExitPreInterruptsDisabled(WDFDEVICE device, WDF_POWER_DEVICE_STATE target)
{
    /* This callback runs while the device is still in D0, so it can still be sent its default
       setting. On the way to D3Final, when the device is being stopped or removed, nothing is
       sent. */
    if (target != WdfPowerDeviceD3Final)
        UsbSendDefaultInit(GetDeviceContext(device));
    return STATUS_SUCCESS;
}

/* Marks the reader as stopping, unless it is already stopped, and recovery as forbidden. Callers
   do this before they flush: a flush waits only for work already queued, so the state must change
   first. */
static void forbid_recovery(PDEVICE_CONTEXT ctx)
{
    if (READER_STATE(ctx) != READER_STOPPED)
        SET_READER_STATE(ctx, READER_STOPPING);
    WdfSpinLockAcquire(ctx->reader_state_lock);
    SET_RECOVERY_STATE(ctx, RECOVERY_FORBIDDEN);
    WdfSpinLockRelease(ctx->reader_state_lock);
}

/* Shuts down in a fixed order: forbid recovery, wait for both work items, stop the credit reports,
   stop the reader, and only then mark the channel closed and drop the events. Flushing first keeps
   a queued work item from running while the pipes are being stopped. */
static NTSTATUS UsbEvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target)
{
    (void)target;
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    forbid_recovery(ctx);
    WdfWorkItemFlush(ctx->restart_work_item);
    WdfWorkItemFlush(ctx->recovery_work_item);
    /* Pending credit reads are cancelled, since waiting for a report that may not come would hold
       up the power change. */
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->interrupt_pipe), WdfIoTargetCancelSentIo);
    UsbStopReader(ctx);
    if (ctx->is_open) {
        /* is_open is cleared before the events are dropped, because receive completions read it
           without a lock. */
        __atomic_store_n(&ctx->is_open, 0, __ATOMIC_RELEASE);
        UsbDropEvents(ctx);
        if (ctx->power_saving)
            WdfDeviceResumeIdle(device);
    }
    return STATUS_SUCCESS;
}

/* Stops receiving as soon as the interface is pulled out. The channel is not closed here; is_open
   and the events are left to UsbEvtD0Exit. */
static void UsbEvtSurpriseRemoval(WDFDEVICE device)
{
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    forbid_recovery(ctx);
    WdfWorkItemFlush(ctx->recovery_work_item);
    UsbStopReader(ctx);
}

static void UsbEvtFileCleanup(WDFFILEOBJECT file)
{
    WDFDEVICE device = WdfFileObjectGetDevice(file);
    PDEVICE_CONTEXT ctx = GetDeviceContext(device);
    /* Only the handle that opened the channel closes it; closing another handle changes nothing.
       After a power cycle opener_file is NULL, so an old handle no longer matches. */
    if (ctx->is_open && ctx->opener_file == file)
        UsbCloseChannel(device, ctx);
}
