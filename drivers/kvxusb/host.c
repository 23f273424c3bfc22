/*
 * Creates the driver's service key before loading the driver, whose entry code already opens that
 * key to rebuild its map.
 */
#include "host.h"

#include "kvxusb.h"

NTSTATUS KvxUsbHostLoad(void)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\kvxusb", 0, NULL, 0, KEY_ALL_ACCESS,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    RegCloseKey(key);
    return KmdfHostLoadDriver(UsbDriverEntry, "kvxusb");
}
