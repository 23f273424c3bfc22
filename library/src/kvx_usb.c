/* The "KVX-USB" back end: the device \\.\kvxusbdevN of the USB driver, found
   by the interface's serial number in the driver's registry map. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvx_internal.h"
#include "kvx_ioctl.h"

/* Connects a channel slot to a USB interface and carries requests and records between the library
   and the driver. kvx_usb_open turns the section's SerialNumber into seven digits, finds the
   device number in the registry, opens the device and stores its handle and usb_ops in
   kvx_local[slot]. The four operations in usb_ops then work on that stored handle, so they need a
   successful open first. Requests leave by one of two paths, WriteFile for data and
   DeviceIoControl for control, and system errors come back as KVX_ERR codes. */
#define USB_MAP_KEY "System\\CurrentControlSet\\Services\\kvxusb\\devnum"
#define USB_DEVICE_PREFIX "\\\\.\\kvxusbdev"
#define FIRST_INTERFACE_SERIAL "9999999"

/* The errors with which a device's calls fail once its interface is gone. */
static int gone(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_ALREADY_EXISTS;
}

/* Decides the path in usb_write: a type listed here goes out through WriteFile, another needs a
   code in control_code_of. A type in neither place is refused with KVX_ERR_SERVICE_NOT_SUPPORTED. */
static int is_data_request(unsigned char type)
{
    static const unsigned char data[] = {1, 3, 6, 11, 13, 14, 15, 16, 18, 28, 100, 120, 200};
    for (size_t i = 0; i < sizeof data; ++i)
        if (data[i] == type)
            return 1;
    return 0;
}

static DWORD control_code_of(unsigned char type)
{
    switch (type) {
    case KVX_REQ_CLEAR_MSG_QUEUE: return KVX_CLEAR_MSG_QUEUE;
    case KVX_REQ_MSG_QUEUE_CNT: return KVX_BUFFER_COUNT;
    case KVX_REQ_WAIT_ARM: return KVX_WAIT_STARTED;
    case KVX_REQ_EVENTS: return KVX_PASS_EVENT_OBJECT;
    case KVX_REQ_TRANSFER_RESET: return KVX_RESET_USB_PIPE;
    default: return 0;
    }
}

static void transfer_reset(HANDLE device)
{
    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_TRANSFER_RESET;
    req.aux = 0xFF;
    int out = 0;
    DWORD n = 0;
    DeviceIoControl(device, KVX_RESET_USB_PIPE, &req, sizeof req, &out, sizeof out, &n, NULL);
}

static int usb_write(int slot, const KVX_MSG *req)
{
    HANDLE device = kvx_local[slot].device;
    if (is_data_request(req->type)) {
        /* A length above KVX_PAYLOAD_SIZE is cut to it, so that WriteFile does not read past the
           payload. */
        DWORD n = 0, want = KVX_MSG_HEADER + (req->length <= KVX_PAYLOAD_SIZE ? req->length : KVX_PAYLOAD_SIZE);
        BOOL ok = WriteFile(device, req, want, &n, NULL);
        if (!ok && (gone(GetLastError()) || GetLastError() == ERROR_GEN_FAILURE))
            return KVX_ERR_NO_INTERFACE_PRESENT;
        /* When the count differs from the size asked for, it may hold an error code in place of a
           byte count, so it is compared as a signed number. */
        int count = (int)n;
        if (n == want)
            return 0;
        if (count == KVX_ERR_TRANSMISSION_TIMEOUT || count == KVX_ERR_TRANSMISSION_FAILED)
            return count;
        if (count == KVX_ERR_IO_TRANSFER) {
            transfer_reset(device);
            return 0;
        }
        return KVX_ERR_IO_TRANSFER;
    }
    DWORD code = control_code_of(req->type);
    if (!code)
        return KVX_ERR_SERVICE_NOT_SUPPORTED;
    /* The message starts at offset 1 behind a zero byte, so KVX_IOCTL_INPUT_SIZE must be at least
       one more than sizeof(KVX_MSG). transfer_reset and usb_open_init pass the bare message. */
    unsigned char in[KVX_IOCTL_INPUT_SIZE];
    in[0] = 0;
    memcpy(in + 1, req, sizeof *req);
    int out = 0;
    DWORD n = 0;
    if (!DeviceIoControl(device, code, in, sizeof in, &out, sizeof out, &n, NULL))
        return gone(GetLastError()) ? KVX_ERR_NO_INTERFACE_PRESENT : KVX_ERR_UNKNOWN;
    if (n > 0)
        return out;
    /* Without an answer from the driver only the hand-over of the events counts as done; the other
       control requests need one. */
    return req->type == KVX_REQ_EVENTS ? 0 : KVX_ERR_IO_TRANSFER;
}

/* An empty read gives KVX_ERR_IO_TRANSFER, whether the driver succeeds with zero bytes or fails
   with ERROR_NO_DATA. The simulated back end returns 1 in that case. */
static int usb_read(int slot, KVX_MSG *rec)
{
    DWORD n = 0;
    if (ReadFile(kvx_local[slot].device, rec, sizeof *rec, &n, NULL))
        return n > 0 ? 0 : KVX_ERR_IO_TRANSFER;
    DWORD e = GetLastError();
    if (gone(e))
        return KVX_ERR_NO_INTERFACE_PRESENT;
    return e == ERROR_NO_DATA ? KVX_ERR_IO_TRANSFER : KVX_ERR_UNKNOWN;
}

static int usb_open_init(int slot)
{
    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_ATTACH;
    req.length = 1;
    /* The driver answers with a single byte; the signed type keeps a negative code negative when
       it widens to int. */
    signed char answer = 0;
    DWORD n = 0;
    if (DeviceIoControl(kvx_local[slot].device, KVX_OPEN_CHANNEL, &req, sizeof req, &answer, 1, &n, NULL) && n > 0)
        return answer;
    return gone(GetLastError()) ? KVX_ERR_NO_INTERFACE_PRESENT : KVX_ERR_UNKNOWN;
}

static int usb_close(int slot)
{
    int out = 0;
    DWORD n = 0;
    if (DeviceIoControl(kvx_local[slot].device, KVX_CLOSE_CHANNEL, NULL, 0, &out, sizeof out, &n, NULL) && n > 0)
        return out;
    return KVX_ERR_UNKNOWN;
}

static const kvx_ops usb_ops = {usb_write, usb_read, usb_open_init, usb_close};

/* The device number of the interface with this serial text; a code when the
   map has none. */
static int lookup_device_number(const char *serial, long *number)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, USB_MAP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return KVX_ERR_UNKNOWN;
    int rc = KVX_ERR_NO_INTERFACE_PRESENT;
    for (DWORD i = 0;; ++i) {
        char name[128];
        /* RegEnumValueA overwrites both sizes with the lengths it found, so they are set anew for
           each value. */
        DWORD name_len = sizeof name, data = 0, size = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &name_len, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS)
            break;
        /* The serial 9999999 takes the first value that is not "_SerialNumbers"; another serial
           must equal a value's name exactly. */
        int first = strcmp(serial, FIRST_INTERFACE_SERIAL) == 0 && strcmp(name, "_SerialNumbers") != 0;
        if (first || strcmp(name, serial) == 0) {
            *number = (long)(int)data;
            rc = 0;
            break;
        }
    }
    RegCloseKey(key);
    return rc;
}

/* The shared area must be mapped and the slot's ini_path filled in before the call. Success
   returns the slot number, not 0. */
int kvx_usb_open(const char *section, int slot)
{
    kvx_shared_slot *s = &kvx_area()->slots[slot];
    char configured[64];
    GetPrivateProfileStringA(section, "SerialNumber", "", configured, sizeof configured, s->ini_path);
    if (!configured[0])
        return KVX_ERR_WRONG_PARAMETERS;
    long value = strtol(configured, NULL, 10);
    /* A serial number must fit its seven digits. */
    if (value < 0 || value > 9999999)
        return KVX_ERR_WRONG_PARAMETERS;
    char serial[8];
    /* Pads with zeros to the form compared with the registry names: 12345 becomes "0012345", which
       with its terminator fills the 8 bytes. */
    snprintf(serial, sizeof serial, "%7.7ld", value);

    long number = -1;
    int rc = lookup_device_number(serial, &number);
    if (rc < 0)
        return rc;
    if (number < 0 || number > 999)
        return KVX_ERR_NO_MATCHING_INTERFACE;
    /* The sizeof already counts the terminator, so the 4 extra bytes hold the three digits of 999
       with one to spare. */
    char name[sizeof USB_DEVICE_PREFIX + 4];
    snprintf(name, sizeof name, USB_DEVICE_PREFIX "%ld", number);
    HANDLE device = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return KVX_ERR_NO_DRIVER_PRESENT;
        case ERROR_ACCESS_DENIED: return KVX_ERR_CHANNEL_ALREADY_OPEN;
        case ERROR_NOT_SUPPORTED: return KVX_ERR_NO_INIFILE_PRESENT;
        case ERROR_BUSY: return KVX_ERR_CHANNEL_NOT_ACTIVE;
        default: return KVX_ERR_UNKNOWN;
        }
    }
    /* Stored only after the device is open, so a failed open leaves the slot's handle and
       operations as they were. */
    kvx_local[slot].device = device;
    kvx_local[slot].ops = &usb_ops;
    return slot;
}
