/* The driver host's side of the framework: it loads a driver, adds its
   devices with their hardware, and drives the plug-and-play and power
   sequence; a device's symbolic links are served as device files through the
   Win32 stand-in's device server. */
#ifndef KMDF_HOST_H
#define KMDF_HOST_H

#include "wdf.h"
#include "kmdf/usb_backend.h"
#include "kmdf/pci_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the driver's entry with the service key of `service` below
   HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services. */
NTSTATUS KmdfHostLoadDriver(PDRIVER_INITIALIZE entry, const char *service);
/* Deletes every device, then the driver object (its clean-up runs). */
void KmdfHostUnloadDriver(void);

/* Adds a device for a USB interface: device add, prepare hardware, the first
   working-state entry (previous state D3-final). The device is returned
   working, or not at all (the failing status). */
NTSTATUS KmdfHostAddUsbDevice(const KMDF_USB_BACKEND *usb, WDFDEVICE *device);
/* Adds a device for a PCI card on the host's bus: its memory ranges get
   physical addresses, prepare hardware receives them with the interrupt as
   its resources, the interrupt is enabled after the first working-state
   entry. The card stays the caller's until the device is removed. A second
   card at a bus and slot already taken is refused (STATUS_OBJECT_NAME_COLLISION). */
NTSTATUS KmdfHostAddPciDevice(KMDF_PCI_BACKEND *card, WDFDEVICE *device);
/* The device of the card at this bus and slot; NULL when there is none. */
WDFDEVICE KmdfHostFindPciDevice(ULONG bus, ULONG slot);
/* Service-routine calls that returned "not mine" (a shared line). */
unsigned long KmdfHostInterruptsNotHandled(WDFDEVICE device);
/* Waits until the DPC is neither queued nor running. */
void KmdfHostFlushDpc(WDFDPC dpc);
/* Leaves the working state for D3 and comes back. */
NTSTATUS KmdfHostPowerDown(WDFDEVICE device);
NTSTATUS KmdfHostPowerUp(WDFDEVICE device);
/* The interface is gone: surprise removal, leaving the working state,
   release hardware; its device files stop; the device is deleted. */
void KmdfHostSurpriseRemove(WDFDEVICE device);
/* An orderly removal. */
void KmdfHostRemoveDevice(WDFDEVICE device);

/* Idle references taken with WdfDeviceStopIdle and not yet resumed. */
int KmdfHostIdleReferences(WDFDEVICE device);
/* The next `count` calls of WdfRequestReuse fail (fault injection). */
void KmdfHostFailRequestReuse(int count);

/* The clock of request time-outs, in 100 ns units. NULL restores the
   monotonic clock. Tests that replace it call KmdfHostClockChanged after
   moving it, so that due timers fire. */
typedef ULONGLONG (*KMDF_CLOCK)(void);
void KmdfHostSetClock(KMDF_CLOCK clock);
void KmdfHostClockChanged(void);
/* Waits until no work item is queued or running. */
void KmdfHostDrainWorkItems(void);

#ifdef __cplusplus
}
#endif

#endif
