/* The driver host of kvxusb: the installation's service key, loading the
   driver, plugging simulated interfaces in and out. */
#ifndef KVXUSB_HOST_H
#define KVXUSB_HOST_H

#include "kmdf/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the service key HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\kvxusb
   (what the installation provides) and loads the driver. */
NTSTATUS KvxUsbHostLoad(void);

#ifdef __cplusplus
}
#endif

#endif
