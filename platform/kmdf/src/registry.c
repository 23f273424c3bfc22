/* Registry keys of the framework over the Win32 stand-in's registry, where
   user programs read what drivers write. "\Registry\Machine\..." is
   HKEY_LOCAL_MACHINE. */
#include <strings.h>

#include "kmdf_internal.h"

/* Opens, creates and removes registry keys, and reads, writes and deletes 32-bit values under
   them, through the ANSI Win32 registry calls. A key object keeps the predefined root and the text
   path below it next to the open handle. Child names are therefore resolved by joining paths
   rather than through the parent's handle, and a key can still be named after its handle is
   closed. Opening and creating share one helper, and Win32 errors are mapped to NTSTATUS on the
   way out. */
typedef struct kkey {
    kobj hdr;
    HKEY root;
    HKEY h;
    char path[512]; /* below root */
} kkey;

/* The handle is null when the open failed or when WdfRegistryRemoveKey has already closed it. */
static void key_dtor(kobj *o)
{
    kkey *k = (kkey *)o;
    if (k->h)
        RegCloseKey(k->h);
}

/* Codes without a case here collapse into STATUS_UNSUCCESSFUL, so a caller that must tell another
   error apart needs a new case. */
static NTSTATUS from_error(LSTATUS e)
{
    switch (e) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    case ERROR_KEY_DELETED: return STATUS_KEY_DELETED_KMDF;
    case ERROR_MORE_DATA: return STATUS_BUFFER_OVERFLOW;
    default: return STATUS_UNSUCCESSFUL;
    }
}

/* Length counts bytes and no terminator is expected. Only 0x20 to 0x7E passes, and a null string
   becomes an empty one. With room 256, 255 characters fit and 256 are refused. */
static int narrow(PCUNICODE_STRING s, char *out, size_t room)
{
    size_t n = s ? s->Length / sizeof(WCHAR) : 0;
    if (n + 1 > room)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (s->Buffer[i] > 0x7E || s->Buffer[i] < 0x20)
            return 0;
        out[i] = (char)s->Buffer[i];
    }
    out[n] = 0;
    return 1;
}

/* The root and the path below it of a name, absolute or below parent. */
static NTSTATUS resolve(WDFKEY parent, PCUNICODE_STRING name, HKEY *root, char *path, size_t room)
{
    char n[512];
    if (!narrow(name, n, sizeof n))
        return STATUS_OBJECT_NAME_INVALID_KMDF;
    if (parent) {
        kkey *p = (kkey *)parent;
        *root = p->root;
        /* snprintf returns the length it wanted to write, so a result of room or more means the
           path was cut. */
        if ((size_t)snprintf(path, room, "%s\\%s", p->path, n) >= room)
            return STATUS_OBJECT_NAME_INVALID_KMDF;
        return STATUS_SUCCESS;
    }
    static const char machine[] = "\\Registry\\Machine\\";
    /* The prefix is 18 characters, compared without regard to case, and its last backslash is
       required. */
    if (strncasecmp(n, machine, sizeof machine - 1) != 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *root = HKEY_LOCAL_MACHINE;
    if ((size_t)snprintf(path, room, "%s", n + sizeof machine - 1) >= room)
        return STATUS_OBJECT_NAME_INVALID_KMDF;
    return STATUS_SUCCESS;
}

static NTSTATUS open_or_create(WDFKEY parent, PCUNICODE_STRING name, ACCESS_MASK access, int create, PULONG disposition,
                               PWDF_OBJECT_ATTRIBUTES attrs, WDFKEY *key)
{
    kkey *k = kobj_new(sizeof *k, KO_KEY, attrs, NULL);
    if (!k)
        return STATUS_INSUFFICIENT_RESOURCES;
    k->hdr.dtor = key_dtor;
    NTSTATUS st = resolve(parent, name, &k->root, k->path, sizeof k->path);
    if (NT_SUCCESS(st)) {
        LSTATUS e;
        if (create) {
            DWORD disp = 0;
            e = RegCreateKeyExA(k->root, k->path, 0, NULL, 0, access, NULL, &k->h, &disp);
            if (disposition)
                *disposition = disp;
        } else {
            e = RegOpenKeyExA(k->root, k->path, 0, access, &k->h);
        }
        st = from_error(e);
    }
    if (!NT_SUCCESS(st)) {
        /* Cleared so that the destructor does not close a handle that was never opened. */
        k->h = NULL;
        WdfObjectDelete((WDFOBJECT)k);
        return st;
    }
    *key = (WDFKEY)k;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryOpenKey(WDFKEY parent, PCUNICODE_STRING name, ACCESS_MASK access, PWDF_OBJECT_ATTRIBUTES attrs,
                            WDFKEY *key)
{
    return open_or_create(parent, name, access, 0, NULL, attrs, key);
}

/* The options are dropped and 0 is passed on. */
NTSTATUS WdfRegistryCreateKey(WDFKEY parent, PCUNICODE_STRING name, ACCESS_MASK access, ULONG options,
                              PULONG disposition, PWDF_OBJECT_ATTRIBUTES attrs, WDFKEY *key)
{
    (void)options;
    return open_or_create(parent, name, access, 1, disposition, attrs, key);
}

/* Removes the key with its values, and closes it. */
NTSTATUS WdfRegistryRemoveKey(WDFKEY key)
{
    kkey *k = (kkey *)key;
    /* The deletion goes by root and path, so the handle can be closed first. The object is deleted
       whatever the status, and the caller must not use the key again. */
    RegCloseKey(k->h);
    k->h = NULL;
    NTSTATUS st = from_error(RegDeleteKeyA(k->root, k->path));
    WdfObjectDelete((WDFOBJECT)k);
    return st;
}

NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING name, ULONG value)
{
    char n[256];
    if (!narrow(name, n, sizeof n))
        return STATUS_OBJECT_NAME_INVALID_KMDF;
    return from_error(RegSetValueExA(((kkey *)key)->h, n, 0, REG_DWORD, (const BYTE *)&value, sizeof value));
}

NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING name, PULONG value)
{
    char n[256];
    if (!narrow(name, n, sizeof n))
        return STATUS_OBJECT_NAME_INVALID_KMDF;
    DWORD type = 0, size = sizeof *value;
    LSTATUS e = RegQueryValueExA(((kkey *)key)->h, n, NULL, &type, (BYTE *)value, &size);
    /* A longer value has already failed with ERROR_MORE_DATA; this catches four bytes of another
       type, or fewer bytes. */
    if (e == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value))
        return STATUS_OBJECT_TYPE_MISMATCH_KMDF;
    return from_error(e);
}

NTSTATUS WdfRegistryRemoveValue(WDFKEY key, PCUNICODE_STRING name)
{
    char n[256];
    if (!narrow(name, n, sizeof n))
        return STATUS_OBJECT_NAME_INVALID_KMDF;
    return from_error(RegDeleteValueA(((kkey *)key)->h, n));
}

void WdfRegistryClose(WDFKEY key) { WdfObjectDelete((WDFOBJECT)key); }
