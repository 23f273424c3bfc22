/* The USB and PCI back ends reach their interfaces through the kernel drivers'
 * devices; until those back ends are built, a channel of these types finds no
 * driver. */
#include "kvx_internal.h"

int kvx_usb_open(const char *section, int slot)
{
    (void)section;
    (void)slot;
    return KVX_ERR_NO_DRIVER_PRESENT;
}

int kvx_pci_open(const char *section, int slot)
{
    (void)section;
    (void)slot;
    return KVX_ERR_NO_DRIVER_PRESENT;
}
