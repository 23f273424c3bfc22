/* Driver entry, device add, the card's start and release, power transitions,
   the handle clean-up, and the device-number map in the registry. */
#include "kvxpci.h"

/* Registers the driver with KMDF and carries each card from discovery to removal. PciEvtDeviceAdd
   builds the device object with its interrupt, queue, DPC and link; PciEvtPrepareHardware then
   maps the card, publishes its number in the registry and probes the controllers. Power-up resets
   the controllers, power-down closes the open channels, and release frees what preparation set up.
   These callbacks share the device extension, whose published flag tells whether a registry value
   has to be removed again. */
static UCHAR next_device_number;

DECLARE_CONST_UNICODE_STRING(devnum_name, L"devnum");
DECLARE_CONST_UNICODE_STRING(parameters_name, L"Parameters");
DECLARE_CONST_UNICODE_STRING(check_transmission_name, L"CheckTransmissionStatusFlag");

static NTSTATUS PciEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init);
static NTSTATUS PciEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
static NTSTATUS PciEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated);
static NTSTATUS PciEvtD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
static NTSTATUS PciEvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
static void PciEvtFileCleanup(WDFFILEOBJECT file);
static void PciEvtDriverCleanup(WDFOBJECT driver);

NTSTATUS PciDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path)
{
    TraceEvents(TRACE_LEVEL_INFORMATION, 0, "driver loading");
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, PciEvtDeviceAdd);
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&attrs);
    attrs.EvtCleanupCallback = PciEvtDriverCleanup;
    /* Set before WdfDriverCreate, since PciEvtDeviceAdd takes its numbers from this counter once
       the driver object exists. */
    next_device_number = 0;
    NTSTATUS st = WdfDriverCreate(driver_object, registry_path, &attrs, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(st))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "driver object: 0x%08X", (unsigned)st);
    return st;
}

static void PciEvtDriverCleanup(WDFOBJECT driver)
{
    (void)driver;
    TraceEvents(TRACE_LEVEL_INFORMATION, 0, "driver unloaded");
}

/* Everything set on init has to come before WdfDeviceCreate, which consumes it. The early returns
   free nothing by hand: interrupt, queue and DPC are children of the device and go with it. */
static NTSTATUS PciEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init)
{
    (void)driver;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDeviceD0Entry = PciEvtD0Entry;
    pnp.EvtDeviceD0Exit = PciEvtD0Exit;
    pnp.EvtDevicePrepareHardware = PciEvtPrepareHardware;
    pnp.EvtDeviceReleaseHardware = PciEvtReleaseHardware;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WdfDeviceInitSetIoType(init, WdfDeviceIoDirect);
    WDF_FILEOBJECT_CONFIG file_config;
    /* Only the clean-up callback is given. It runs when the last handle to a file object is
       closed, which also covers a process that ends without closing its channels. */
    WDF_FILEOBJECT_CONFIG_INIT(&file_config, NULL, NULL, PciEvtFileCleanup);
    WdfDeviceInitSetFileObjectConfig(init, &file_config, WDF_NO_OBJECT_ATTRIBUTES);

    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attrs, KVXPCI_DEVICE_EXTENSION);
    /* Device scope makes the framework run the queue callbacks of one card one at a time. */
    attrs.SynchronizationScope = WdfSynchronizationScopeDevice;
    WDFDEVICE device;
    NTSTATUS st = WdfDeviceCreate(&init, &attrs, &device);
    if (!NT_SUCCESS(st))
        return st;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(device);
    ext->wdf_device = device;

    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
    idle.DxState = WdfPowerDeviceD3;
    idle.Enabled = WdfFalse;
    idle.UserControlOfIdleSettings = WdfFalse;
    st = WdfDeviceAssignS0IdleSettings(device, &idle);
    if (!NT_SUCCESS(st))
        return st;

    WDF_INTERRUPT_CONFIG interrupt;
    /* No DPC is attached to the interrupt itself; the service routine queues ext->dpc, and only
       when there is something to signal. */
    WDF_INTERRUPT_CONFIG_INIT(&interrupt, PciEvtInterruptIsr, NULL);
    interrupt.EvtInterruptEnable = PciEvtInterruptEnable;
    interrupt.EvtInterruptDisable = PciEvtInterruptDisable;
    st = WdfInterruptCreate(device, &interrupt, WDF_NO_OBJECT_ATTRIBUTES, &ext->wdf_interrupt);
    if (!NT_SUCCESS(st))
        return st;

    WDF_IO_QUEUE_CONFIG queue;
    /* Sequential dispatch hands over the next request only after the current one has been
       completed or passed on. */
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queue, WdfIoQueueDispatchSequential);
    queue.EvtIoRead = PciEvtIoRead;
    queue.EvtIoWrite = PciEvtIoWrite;
    queue.EvtIoDeviceControl = PciEvtIoDeviceControl;
    queue.EvtIoStop = PciEvtIoStop;
    st = WdfIoQueueCreate(device, &queue, WDF_NO_OBJECT_ATTRIBUTES, WDF_NO_HANDLE);
    if (!NT_SUCCESS(st))
        return st;

    WDF_DPC_CONFIG dpc;
    WDF_DPC_CONFIG_INIT(&dpc, PciEvtDpc);
    /* Puts the DPC under the same device-wide serialization as the queue callbacks, so the two do
       not overlap. */
    dpc.AutomaticSerialization = TRUE;
    WDF_OBJECT_ATTRIBUTES dpc_attrs;
    WDF_OBJECT_ATTRIBUTES_INIT(&dpc_attrs);
    /* PciEvtDpc finds the extension through this parent, so it has to be the device. */
    dpc_attrs.ParentObject = (WDFOBJECT)device;
    st = WdfDpcCreate(&dpc, &dpc_attrs, &ext->dpc);
    if (!NT_SUCCESS(st))
        return st;

    /* Numbers run from 0 to KVXPCI_MAX_DEVICES - 1. One is taken only after the framework objects
       exist, so a failure above uses none up. */
    if (next_device_number >= KVXPCI_MAX_DEVICES) {
        TraceEvents(TRACE_LEVEL_ERROR, 0, "no device number left");
        return STATUS_UNSUCCESSFUL;
    }
    ext->device_number = next_device_number++;

    WCHAR link[64];
    /* Card 0 gets \DosDevices\kvxpcidev0. The registry map stores the same number, so bus and slot
       lead to the link name. */
    swprintf(link, 64, L"\\DosDevices\\kvxpcidev%d", ext->device_number);
    UNICODE_STRING link_name;
    RtlInitUnicodeString(&link_name, link);
    return WdfDeviceCreateSymbolicLink(device, &link_name);
}

/* ------------------------------------------------------------------ registry */
static NTSTATUS open_service_key(WDFDEVICE device, WDFKEY *key)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, WdfDriverGetRegistryPath(WdfDeviceGetDriver(device)));
    /* On success the caller owns the key and has to close it. */
    return WdfRegistryOpenKey(NULL, &path, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, key);
}

/* Bus 3, slot 5 gives 3 * 256 + 5 = 773, written as "305". Both parts are bytes, so four digits
   are the longest result. The string s points into name and is valid only as long as that buffer.
   Publishing and removing both build the name here, so they agree on it. */
static void map_value_name(PKVXPCI_DEVICE_EXTENSION ext, WCHAR *name, size_t size, UNICODE_STRING *s)
{
    swprintf(name, size, L"%X", (unsigned)(ext->bus_number * 256 + ext->slot_number));
    RtlInitUnicodeString(s, name);
}

/* Publishes the device number under "%X" of bus and slot, and reads the
   transmission check; every step must succeed. */
static NTSTATUS publish_and_read_parameters(WDFDEVICE device, PKVXPCI_DEVICE_EXTENSION ext)
{
    WDFKEY service, devnum, parameters;
    NTSTATUS st = open_service_key(device, &service);
    if (!NT_SUCCESS(st))
        return st;
    /* Opening does not create the key: without an existing devnum key the card fails to start. */
    st = WdfRegistryOpenKey(service, &devnum_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &devnum);
    if (NT_SUCCESS(st)) {
        WCHAR text[16];
        UNICODE_STRING name;
        map_value_name(ext, text, 16, &name);
        st = WdfRegistryAssignULong(devnum, &name, ext->device_number);
        /* Marked as soon as the value is written, so that a failure further down still makes
           PciEvtPrepareHardware remove it. */
        if (NT_SUCCESS(st))
            ext->published = 1;
        WdfRegistryClose(devnum);
    }
    if (NT_SUCCESS(st))
        st = WdfRegistryOpenKey(service, &parameters_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &parameters);
    if (NT_SUCCESS(st)) {
        ULONG value = 0;
        /* A missing value counts as a failure too and stops the start of the card; a stored 0
           turns the check off, any other number turns it on. */
        st = WdfRegistryQueryULong(parameters, &check_transmission_name, &value);
        ext->check_transmission = value != 0;
        WdfRegistryClose(parameters);
    }
    WdfRegistryClose(service);
    if (!NT_SUCCESS(st))
        TraceEvents(TRACE_LEVEL_ERROR, 0, "registry map or parameters: 0x%08X", (unsigned)st);
    return st;
}

/* Needs the bus and slot numbers under which the value was published. Failures are only traced,
   because the callers are already tearing the card down. */
static void remove_map_value(WDFDEVICE device, PKVXPCI_DEVICE_EXTENSION ext)
{
    WDFKEY service, devnum;
    if (!NT_SUCCESS(open_service_key(device, &service)))
        return;
    if (NT_SUCCESS(WdfRegistryOpenKey(service, &devnum_name, KEY_ALL_ACCESS, WDF_NO_OBJECT_ATTRIBUTES, &devnum))) {
        WCHAR text[16];
        UNICODE_STRING name;
        map_value_name(ext, text, 16, &name);
        NTSTATUS st = WdfRegistryRemoveValue(devnum, &name);
        if (st == STATUS_OBJECT_NAME_NOT_FOUND)
            TraceEvents(TRACE_LEVEL_WARNING, 0, "device number value already gone");
        else if (!NT_SUCCESS(st))
            TraceEvents(TRACE_LEVEL_ERROR, 0, "device number value not removed: 0x%08X", (unsigned)st);
        WdfRegistryClose(devnum);
    }
    WdfRegistryClose(service);
}

/* ------------------------------------------------------------------ plug and play, power */
static NTSTATUS PciEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    (void)raw;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(device);
    /* Comes first because it maps the registers that probing needs and clears the channel array. */
    NTSTATUS st = PciStartCard(device, ext, translated);
    if (NT_SUCCESS(st)) {
        ULONG bus = 0, address = 0, n = 0;
        st = WdfDeviceQueryProperty(device, DevicePropertyBusNumber, sizeof bus, &bus, &n);
        if (NT_SUCCESS(st))
            st = WdfDeviceQueryProperty(device, DevicePropertyAddress, sizeof address, &address, &n);
        ext->bus_number = (UCHAR)(bus & 0xFF);
        /* For a PCI device the address property holds the device number in the upper 16 bits and
           the function in the lower: 0x00050000 gives slot 5. */
        ext->slot_number = (UCHAR)((address >> 16) & 0xFF);
    }
    if (NT_SUCCESS(st))
        st = publish_and_read_parameters(device, ext);
    /* Probing comes after the registry step, because PciCreateChannel copies check_transmission
       into each channel. */
    if (NT_SUCCESS(st))
        st = PciProbeChannels(ext);
    /* Undoes whatever was reached. The flag and the pointers are cleared as well, so a later
       PciEvtReleaseHardware finds nothing to release twice. */
    if (!NT_SUCCESS(st)) {
        if (ext->published)
            remove_map_value(device, ext);
        ext->published = 0;
        PciStopCard(ext);
        return st;
    }
    TraceEvents(TRACE_LEVEL_INFORMATION, 0, "card %u: bus %u slot %u kind %d serial %s", ext->device_number,
                ext->bus_number, ext->slot_number, (int)ext->bridge_kind, ext->serial_text);
    return STATUS_SUCCESS;
}

static NTSTATUS PciEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated)
{
    (void)translated;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(device);
    PciStopCard(ext);
    if (ext->published)
        remove_map_value(device, ext);
    ext->published = 0;
    return STATUS_SUCCESS;
}

static NTSTATUS PciEvtD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous)
{
    (void)previous;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(device);
    /* Repeats the write PciStartCard makes, since registers may lose their contents while the card
       is without power. */
    if (ext->bridge_kind == 0)
        PciBridgeWrite(ext, 0x1C, 0x04000000);
    /* The framework enables the interrupt after this callback, so the controllers are in reset
       with their own interrupts masked by then. */
    for (int i = 0; i < KVXPCI_CHANNELS; ++i)
        if (ext->channels[i].exists)
            PciResetController(&ext->channels[i]);
    return STATUS_SUCCESS;
}

static NTSTATUS PciEvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target)
{
    (void)target;
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(device);
    /* Runs while the card still has power, so closing can still reach the controller registers. */
    for (ULONG i = 0; i < KVXPCI_CHANNELS; ++i)
        if (ext->channels[i].exists && ext->channels[i].is_open)
            PciCloseChannel(ext, i);
    return STATUS_SUCCESS;
}

static void PciEvtFileCleanup(WDFFILEOBJECT file)
{
    PKVXPCI_DEVICE_EXTENSION ext = GetPciExtension(WdfFileObjectGetDevice(file));
    for (ULONG i = 0; i < KVXPCI_CHANNELS; ++i) {
        KVX_PCI_CHANNEL *ch = &ext->channels[i];
        /* Only channels opened through this very file object are closed; those of other handles to
           the same card stay open. */
        if (ch->exists && ch->is_open && ch->opener_file == file)
            PciCloseChannel(ext, i);
    }
}
