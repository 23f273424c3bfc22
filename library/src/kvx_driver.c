/* The PCI back end reaches its cards through the PCI driver's devices; until
   that back end is built, a channel of this type finds no driver. */
#include "kvx_internal.h"

int kvx_pci_open(const char *section, int slot)
{
    (void)section;
    (void)slot;
    return KVX_ERR_NO_DRIVER_PRESENT;
}
