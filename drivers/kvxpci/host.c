/*
 * Creates the registry keys first and loads the driver last, because a card's start needs the
 * Parameters key; a registry failure returns STATUS_UNSUCCESSFUL with nothing loaded.
 */
#include "host.h"

#include "kvxpci.h"

#define SERVICE_KEY "System\\CurrentControlSet\\Services\\kvxpci"

static int create_key(const char *path, HKEY *key)
{
    /* RegCreateKeyExA opens a key that already exists, so loading again succeeds. */
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, key, NULL) == ERROR_SUCCESS;
}

NTSTATUS KvxPciHostLoad(ULONG check_transmission)
{
    HKEY key;
    if (!create_key(SERVICE_KEY "\\devnum", &key))
        return STATUS_UNSUCCESSFUL;
    RegCloseKey(key);
    if (!create_key(SERVICE_KEY "\\Parameters", &key))
        return STATUS_UNSUCCESSFUL;
    DWORD value = check_transmission;
    LONG rc = RegSetValueExA(key, "CheckTransmissionStatusFlag", 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    return KmdfHostLoadDriver(PciDriverEntry, "kvxpci");
}
