/* The "KVX-PCI" back end: the device \\.\kvxpcidevN of the PCI driver, found
   by the card's bus and slot in the driver's registry map. Every request and
   every read moves one 76-byte block: the channel (controller) number, then
   the record. */
#include <stdio.h>
#include <string.h>

#include "kvx_internal.h"
#include "kvx_ioctl.h"

#define PCI_MAP_KEY "System\\CurrentControlSet\\Services\\kvxpci\\devnum"
#define PCI_DEVICE_NAME "\\\\.\\kvxpcidev0"
#define PCI_BLOCK_SIZE 76
#define NOT_CONFIGURED 65535

/* The errors with which a device's calls fail once its card is gone. */
static int gone(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_ALREADY_EXISTS;
}

/* Writes the request as one block; the driver reports the command's result
   in the byte count, with a failure status for negative results. */
static int write_block(int slot, const KVX_MSG *req, BOOL *ok, DWORD *error)
{
    unsigned char block[PCI_BLOCK_SIZE];
    block[0] = kvx_area()->slots[slot].be.pci.channel_nr;
    memcpy(block + 1, req, sizeof *req);
    DWORD n = 0;
    *ok = WriteFile(kvx_local[slot].device, block, sizeof block, &n, NULL);
    *error = *ok ? ERROR_SUCCESS : GetLastError();
    return (int)n;
}

static int pci_write(int slot, const KVX_MSG *req)
{
    BOOL ok;
    DWORD error;
    int count = write_block(slot, req, &ok, &error);
    if (ok)
        return count;
    if (gone(error))
        return KVX_ERR_NO_INTERFACE_PRESENT;
    if (error == ERROR_BUSY) {
        if (req->type == KVX_REQ_MSG_QUEUE_CNT)
            return count;
        return count < 0 ? count : KVX_ERR_UNKNOWN;
    }
    return count != 0 ? count : KVX_ERR_UNKNOWN;
}

static int pci_read(int slot, KVX_MSG *rec)
{
    unsigned char block[PCI_BLOCK_SIZE];
    memset(block, 0, sizeof block);
    block[0] = kvx_area()->slots[slot].be.pci.channel_nr;
    DWORD n = 0;
    if (ReadFile(kvx_local[slot].device, block, sizeof block, &n, NULL)) {
        if (n == 0)
            return KVX_ERR_IO_TRANSFER;
        memcpy(rec, block + 1, sizeof *rec);
        return 0;
    }
    DWORD e = GetLastError();
    if (gone(e))
        return KVX_ERR_NO_INTERFACE_PRESENT;
    return e == ERROR_NO_DATA ? KVX_ERR_IO_TRANSFER : KVX_ERR_UNKNOWN;
}

static int pci_open_init(int slot)
{
    kvx_shared_slot *s = &kvx_area()->slots[slot];
    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_ATTACH;
    req.length = 3;
    req.payload[0] = s->be.pci.bus_nr;
    req.payload[1] = s->be.pci.slot_nr;
    req.payload[2] = s->be.pci.channel_nr;
    BOOL ok;
    DWORD error;
    int count = write_block(slot, &req, &ok, &error);
    if (ok)
        return count;
    if (gone(error))
        return KVX_ERR_NO_INTERFACE_PRESENT;
    /* the driver's refusal (-2 already open, -8 no such channel) */
    if (error == ERROR_BUSY && count < 0)
        return count;
    return KVX_ERR_UNKNOWN;
}

static int pci_close(int slot)
{
    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_DETACH;
    BOOL ok;
    DWORD error;
    int count = write_block(slot, &req, &ok, &error);
    return ok ? count : KVX_ERR_UNKNOWN;
}

static const kvx_ops pci_ops = {pci_write, pci_read, pci_open_init, pci_close};

/* The device number of the card named `name` in the map; a code when the map
   has none. */
static int lookup_device_number(const char *name, long *number)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PCI_MAP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return KVX_ERR_UNKNOWN;
    int rc = KVX_ERR_NO_INTERFACE_PRESENT;
    for (DWORD i = 0;; ++i) {
        char value_name[128];
        DWORD name_len = sizeof value_name, data = 0, size = sizeof data, type = 0;
        if (RegEnumValueA(key, i, value_name, &name_len, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS)
            break;
        if (strcmp(value_name, name) == 0) {
            *number = (long)(int)data;
            rc = 0;
            break;
        }
    }
    RegCloseKey(key);
    return rc;
}

int kvx_pci_open(const char *section, int slot)
{
    kvx_shared_slot *s = &kvx_area()->slots[slot];
    int slot_nr = (int)GetPrivateProfileIntA(section, "SlotNr", NOT_CONFIGURED, s->ini_path);
    int channel_nr = (int)GetPrivateProfileIntA(section, "ChannelNr", NOT_CONFIGURED, s->ini_path);
    int bus_nr = (int)GetPrivateProfileIntA(section, "BusNr", NOT_CONFIGURED, s->ini_path);
    if (slot_nr == NOT_CONFIGURED || channel_nr == NOT_CONFIGURED || bus_nr == NOT_CONFIGURED)
        return KVX_ERR_WRONG_PARAMETERS;
    /* Each travels as one byte: a larger number would name another card or channel. */
    if (slot_nr < 0 || slot_nr > 255 || channel_nr < 0 || channel_nr > 255 || bus_nr < 0 || bus_nr > 255)
        return KVX_ERR_WRONG_PARAMETERS;
    char name[16];
    snprintf(name, sizeof name, "%X", (unsigned)(bus_nr * 256 + slot_nr));

    long number = -1;
    int rc = lookup_device_number(name, &number);
    if (rc < 0)
        return rc;
    if (number < 0 || number > 9)
        return KVX_ERR_NO_MATCHING_INTERFACE;
    char device_name[] = PCI_DEVICE_NAME;
    device_name[sizeof device_name - 2] = (char)('0' + number);
    HANDLE device =
        CreateFileA(device_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE)
        return KVX_ERR_NO_INIFILE_PRESENT;
    kvx_local[slot].device = device;
    kvx_local[slot].ops = &pci_ops;
    s->be.pci.slot_nr = (uint8_t)slot_nr;
    s->be.pci.channel_nr = (uint8_t)channel_nr;
    s->be.pci.bus_nr = (uint8_t)bus_nr;
    return slot;
}
