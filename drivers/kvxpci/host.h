/* The driver host of kvxpci: what the installation provides in the registry,
   and loading the driver. */
#ifndef KVXPCI_HOST_H
#define KVXPCI_HOST_H

#include "kmdf/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the service key HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\kvxpci
   with its subkeys devnum and Parameters, sets Parameters\CheckTransmissionStatusFlag
   to check_transmission, and loads the driver. */
NTSTATUS KvxPciHostLoad(ULONG check_transmission);

#ifdef __cplusplus
}
#endif

#endif
