/* The host's side: load the driver, add devices, and the plug-and-play and
   power sequence. Callbacks run under the device's passive lock, so they are
   serialised with the queue's callbacks and the file clean-up. */
#include "kmdf_internal.h"

/* Drives a device through its life by calling the driver's callbacks in a fixed order. Adding runs
   device add, prepare hardware and D0 entry, then enables interrupts and powers the queue;
   power-down and removal undo those steps roughly in reverse. Live devices sit in one list guarded
   by host_lock, and unloading empties that list before the driver object goes. The queue is
   powered only while the device is in its working state, so requests arriving at other times wait
   or fail. */
PWDFDEVICE_INIT kmdf_device_init_new(const KMDF_USB_BACKEND *usb);
kdevice *kmdf_device_init_created(PWDFDEVICE_INIT init);
void kmdf_device_init_set_pci(PWDFDEVICE_INIT init, KMDF_PCI_BACKEND *pci);
kdriver *kmdf_driver(void);

static pthread_mutex_t host_lock = PTHREAD_MUTEX_INITIALIZER;
static kdevice *devices;
static DRIVER_OBJECT driver_object;
static UNICODE_STRING registry_path;
static WCHAR registry_path_text[260];

/* The string and its text are static because driver_object keeps pointers to them after this call
   returns. */
NTSTATUS KmdfHostLoadDriver(PDRIVER_INITIALIZE entry, const char *service)
{
    swprintf(registry_path_text, 260, L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\%s", service);
    RtlInitUnicodeString(&registry_path, registry_path_text);
    driver_object.RegistryPath = &registry_path;
    return entry(&driver_object, &registry_path);
}

/* A device that is not in the list is left alone, which happens when the driver's add callback
   fails after creating it. */
static void unlink_device(kdevice *d)
{
    pthread_mutex_lock(&host_lock);
    kdevice **p = &devices;
    while (*p && *p != d)
        p = &(*p)->next;
    if (*p)
        *p = d->next;
    pthread_mutex_unlock(&host_lock);
}

/* Stops the device files (every open gets its clean-up), the queue, and
   deletes the device. */
static void finish_device(kdevice *d)
{
    /* Purging first lets the queue's thread fail waiting requests while the device files are
       closed. Shutdown then waits for the request the driver still holds. */
    kmdf_queue_purge(d->default_queue);
    for (int i = 0; i < d->server_count; ++i)
        W32DeleteDeviceServer(d->servers[i]);
    d->server_count = 0;
    kmdf_queue_shutdown(d->default_queue);
    unlink_device(d);
    if (d->pci)
        kmdf_pci_detach(d);
    WdfObjectDelete((WDFOBJECT)d);
}

static NTSTATUS add_device(const KMDF_USB_BACKEND *usb, KMDF_PCI_BACKEND *pci, WDFDEVICE *device)
{
    /* Each failure undoes only what was reached: a failed prepare gets no release callback, while
       a failed D0 entry after a good prepare does. */
    kdriver *drv = kmdf_driver();
    if (!drv || !drv->config.EvtDriverDeviceAdd)
        return STATUS_NO_SUCH_DEVICE;
    PWDFDEVICE_INIT init = kmdf_device_init_new(usb);
    if (!init)
        return STATUS_INSUFFICIENT_RESOURCES;
    kmdf_device_init_set_pci(init, pci);
    NTSTATUS st = drv->config.EvtDriverDeviceAdd((WDFDRIVER)drv, init);
    /* The created device is read from init before it is freed. WdfDeviceCreate clears the driver's
       pointer, not this one, so the host still owns the memory. */
    kdevice *d = kmdf_device_init_created(init);
    free(init);
    if (d && pci)
        kmdf_pci_attach(d);
    if (!NT_SUCCESS(st)) {
        if (d)
            finish_device(d);
        return st;
    }
    if (!d)
        return STATUS_UNSUCCESSFUL;
    pthread_mutex_lock(&host_lock);
    /* New devices go to the head, so unloading removes the latest one first. */
    d->next = devices;
    devices = d;
    pthread_mutex_unlock(&host_lock);

    WDFCMRESLIST resources = kmdf_pci_resources(d);
    pthread_mutex_lock(&d->passive_lock);
    st = d->pnp.EvtDevicePrepareHardware ? d->pnp.EvtDevicePrepareHardware((WDFDEVICE)d, resources, resources)
                                         : STATUS_SUCCESS;
    int prepared = NT_SUCCESS(st);
    if (prepared && d->pnp.EvtDeviceD0Entry)
        st = d->pnp.EvtDeviceD0Entry((WDFDEVICE)d, WdfPowerDeviceD3Final);
    if (!NT_SUCCESS(st) && prepared && d->pnp.EvtDeviceReleaseHardware)
        d->pnp.EvtDeviceReleaseHardware((WDFDEVICE)d, resources);
    if (NT_SUCCESS(st))
        kmdf_interrupt_enable(d);
    pthread_mutex_unlock(&d->passive_lock);
    if (!NT_SUCCESS(st)) {
        finish_device(d);
        return st;
    }
    /* Requests that came in during start-up have waited in the queue; they may reach the driver
       only now that D0 entry has succeeded. */
    kmdf_queue_set_power(d->default_queue, 1);
    if (device)
        *device = (WDFDEVICE)d;
    return STATUS_SUCCESS;
}

NTSTATUS KmdfHostAddUsbDevice(const KMDF_USB_BACKEND *usb, WDFDEVICE *device) { return add_device(usb, NULL, device); }

NTSTATUS KmdfHostAddPciDevice(KMDF_PCI_BACKEND *card, WDFDEVICE *device)
{
    if (!card || card->framework)
        return STATUS_INVALID_PARAMETER;
    if (kmdf_pci_slot_taken(card->bus_number, card->slot))
        return STATUS_OBJECT_NAME_COLLISION; /* one card per bus and slot */
    return add_device(NULL, card, device);
}

static void leave_working_state(kdevice *d, WDF_POWER_DEVICE_STATE target)
{
    /* This must come before taking passive_lock: it waits for a running queue callback, and that
       callback holds the lock. */
    kmdf_queue_set_power(d->default_queue, 0);
    pthread_mutex_lock(&d->passive_lock);
    if (d->pnp.EvtDeviceD0ExitPreInterruptsDisabled)
        d->pnp.EvtDeviceD0ExitPreInterruptsDisabled((WDFDEVICE)d, target);
    kmdf_interrupt_disable(d);
    if (d->pnp.EvtDeviceD0Exit)
        d->pnp.EvtDeviceD0Exit((WDFDEVICE)d, target);
    pthread_mutex_unlock(&d->passive_lock);
}

NTSTATUS KmdfHostPowerDown(WDFDEVICE device)
{
    leave_working_state((kdevice *)device, WdfPowerDeviceD3);
    return STATUS_SUCCESS;
}

NTSTATUS KmdfHostPowerUp(WDFDEVICE device)
{
    kdevice *d = (kdevice *)device;
    pthread_mutex_lock(&d->passive_lock);
    /* If D0 entry fails, interrupts stay off and the queue stays unpowered, so its requests keep
       waiting. */
    NTSTATUS st = d->pnp.EvtDeviceD0Entry ? d->pnp.EvtDeviceD0Entry(device, WdfPowerDeviceD3) : STATUS_SUCCESS;
    if (NT_SUCCESS(st))
        kmdf_interrupt_enable(d);
    pthread_mutex_unlock(&d->passive_lock);
    if (NT_SUCCESS(st))
        kmdf_queue_set_power(d->default_queue, 1);
    return st;
}

static void remove_device(kdevice *d, int surprise)
{
    if (surprise) {
        pthread_mutex_lock(&d->passive_lock);
        if (d->pnp.EvtDeviceSurpriseRemoval)
            d->pnp.EvtDeviceSurpriseRemoval((WDFDEVICE)d);
        pthread_mutex_unlock(&d->passive_lock);
    }
    /* A surprise removal takes the same path as an orderly one from here on, so D0 exit and
       release still run. */
    leave_working_state(d, WdfPowerDeviceD3Final);
    pthread_mutex_lock(&d->passive_lock);
    if (d->pnp.EvtDeviceReleaseHardware)
        d->pnp.EvtDeviceReleaseHardware((WDFDEVICE)d, (WDFCMRESLIST)d->resources);
    pthread_mutex_unlock(&d->passive_lock);
    finish_device(d);
}

void KmdfHostSurpriseRemove(WDFDEVICE device) { remove_device((kdevice *)device, 1); }
void KmdfHostRemoveDevice(WDFDEVICE device) { remove_device((kdevice *)device, 0); }

void KmdfHostUnloadDriver(void)
{
    for (;;) {
        /* The lock covers only reading the head. remove_device takes it again when unlinking, and
           that unlinking is what makes the loop end. */
        pthread_mutex_lock(&host_lock);
        kdevice *d = devices;
        pthread_mutex_unlock(&host_lock);
        if (!d)
            break;
        remove_device(d, 0);
    }
    kdriver *drv = kmdf_driver();
    if (drv) {
        if (drv->config.EvtDriverUnload)
            drv->config.EvtDriverUnload((WDFDRIVER)drv);
        WdfObjectDelete((WDFOBJECT)drv);
    }
}
