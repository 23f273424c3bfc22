/* Opening and closing channels; the configuration lookup in kvxconf.ini. */
#include <signal.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvx_internal.h"

/* The uses of each channel in this process (kvx_enter); the uses this
 * thread holds, so that a close from inside a call on the same channel (a
 * handler called by KVX_Handle) waits only for the others. */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t idle;
    /* Calls now working on the channel, over all threads of this process; changed only under lock. */
    int users;
    /* 1 from the start of a close until its clean-up is done; kvx_enter refuses the channel
       meanwhile. */
    int closing;
} uses[KVX_MAX_CHANNELS] = {
#define KVX_USE_INIT                                                                                                   \
    {                                                                                                                  \
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0                                                      \
    }
    KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT,
    KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT, KVX_USE_INIT,
#undef KVX_USE_INIT
};
/* Each thread sees only its own counts, so a close can tell its own uses from those of other
   threads. */
static __thread int own_uses[KVX_MAX_CHANNELS];

/* The list above is written out by hand; with more channels the further entries would miss their
   mutex and condition initialisers. */
_Static_assert(KVX_MAX_CHANNELS == 10, "one initialiser per channel");

/* The closing flag is tested and the use counted under one hold of the lock, so a close either
   sees this use and waits for it or has already made the call return NULL. Only a non-NULL result
   may be paired with kvx_leave. */
kvx_shared_slot *kvx_enter(int h)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return NULL;
    pthread_mutex_lock(&uses[h].lock);
    kvx_shared_slot *s = uses[h].closing ? NULL : kvx_active(h);
    if (s) {
        ++uses[h].users;
        ++own_uses[h];
    }
    pthread_mutex_unlock(&uses[h].lock);
    return s;
}

void kvx_leave(int h)
{
    pthread_mutex_lock(&uses[h].lock);
    --own_uses[h];
    if (--uses[h].users == 0)
        pthread_cond_broadcast(&uses[h].idle);
    pthread_mutex_unlock(&uses[h].lock);
}

int kvx_closing(int h)
{
    pthread_mutex_lock(&uses[h].lock);
    int closing = uses[h].closing;
    pthread_mutex_unlock(&uses[h].lock);
    return closing;
}

static const KVX_INIT_PARAMS default_init = {
    KVX_CONTR_SJA1000, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0x00, {0, 0, 0, 0, 0}};

/* Ties the InterfaceType text of a section to its kind and open function. The comparison is exact,
   so "virtual" does not match "VIRTUAL". */
static const struct {
    const char *name;
    uint32_t kind;
    int (*open)(const char *section, int slot);
} interface_types[] = {
    {"KVX-USB", KVX_KIND_USB, kvx_usb_open},
    {"KVX-PCI", KVX_KIND_PCI, kvx_pci_open},
    {"SKORNET", KVX_KIND_GATEWAY, kvx_gateway_open},
    {"VIRTUAL", KVX_KIND_VIRTUAL, kvx_virtual_open},
};

/* Runs under kvx_lock, so that only one process fills the new table. */
static void reset_defaults(kvx_shared_area *a)
{
    for (int i = 0; i < KVX_MAX_CHANNELS; ++i) {
        kvx_shared_slot *s = &a->slots[i];
        s->in_use = 0;
        s->kind = KVX_KIND_NONE;
        s->init = default_init;
    }
    a->defaults_done = 1;
}

/* A reservation whose process has ended no longer holds the slot. */
static int reserved(const kvx_shared_slot *s)
{
    if (!s->reserved_by)
        return 0;
    /* Signal 0 sends nothing and only tests whether the process exists. Only ESRCH frees the slot:
       a refusal such as EPERM means that the process is still there. */
    return !(kill((pid_t)s->reserved_by, 0) != 0 && errno == ESRCH);
}

/* Chooses the lowest free slot and reserves it for this process. */
static int reserve_slot(void)
{
    kvx_shared_area *a = kvx_area();
    if (!a)
        return KVX_ERR_UNKNOWN;
    int found = KVX_ERR_NO_FREE_CHANNEL;
    kvx_lock();
    if (!a->defaults_done)
        reset_defaults(a);
    for (int i = 0; i < KVX_MAX_CHANNELS; ++i) {
        kvx_shared_slot *s = &a->slots[i];
        if (s->in_use == 0 && !reserved(s)) {
            /* in_use stays 0 until the open succeeds. The reservation keeps other openers off the
               slot, so the slow work of opening can run without the system-wide lock. */
            s->reserved_by = kvx_own_pid();
            found = i;
            break;
        }
    }
    kvx_unlock();
    return found;
}

/* Ends the reservation whether or not the open succeeded. On success in_use is set under the same
   hold of the lock, so no other process sees the slot free in between. */
static void release_slot(int slot, int opened)
{
    kvx_shared_slot *s = &kvx_area()->slots[slot];
    kvx_lock();
    if (opened) {
        s->owner_pid = kvx_own_pid();
        s->in_use = 1;
    }
    s->reserved_by = 0;
    kvx_unlock();
}

/* Frees the name but closes no handle or socket; callers do that first. socket_fd becomes -1
   because 0 is a valid descriptor. */
static void clear_local(int slot)
{
    kvx_local_slot *l = &kvx_local[slot];
    free(l->section);
    memset(l, 0, sizeof *l);
    l->socket_fd = -1;
}

/* Works on a slot already reserved by this process and returns the slot or a negative code. The
   reservation itself is left to the caller. */
static int open_in_slot(const char *section, int slot)
{
    kvx_shared_slot *s = &kvx_area()->slots[slot];
    kvx_local_slot *l = &kvx_local[slot];
    clear_local(slot);

    /* The path goes into the slot because the back ends read their own keys through s->ini_path. A
       result of MAX_PATH or more means that the path did not fit. */
    DWORD n = SearchPathA(NULL, KVX_INI_NAME, NULL, MAX_PATH, s->ini_path, NULL);
    if (n == 0 || n >= MAX_PATH)
        return KVX_ERR_NO_INIFILE_PRESENT;

    char type[64];
    GetPrivateProfileStringA(section, "InterfaceType", "", type, sizeof type, s->ini_path);
    if (!type[0])
        return KVX_ERR_WRONG_PARAMETERS;
    size_t t = 0;
    while (t < sizeof interface_types / sizeof interface_types[0] && strcmp(type, interface_types[t].name) != 0)
        ++t;
    if (t == sizeof interface_types / sizeof interface_types[0])
        return KVX_ERR_WRONG_PARAMETERS;
    s->kind = interface_types[t].kind;

    /* The event names must fit their 260 characters; refuse before the back end opens. */
    char rx_name[MAX_PATH], tx_name[MAX_PATH];
    int rx_len = snprintf(rx_name, sizeof rx_name, "Global\\kvx_%sRd", section);
    int tx_len = snprintf(tx_name, sizeof tx_name, "Global\\kvx_%sWr", section);
    if (rx_len < 0 || rx_len >= MAX_PATH || tx_len < 0 || tx_len >= MAX_PATH)
        return KVX_ERR_WRONG_PARAMETERS;

    /* A successful open installs l->ops, so open_init can be called only after it. */
    int rc = interface_types[t].open(section, slot);
    if (rc < 0) {
        clear_local(slot);
        return rc;
    }
    rc = l->ops->open_init(slot);
    /* A device handle opened by the back end is closed here, before clear_local forgets it. The
       gateway's open_init returns 0, so its socket does not reach this branch. */
    if (rc < 0) {
        if (l->device)
            CloseHandle(l->device);
        clear_local(slot);
        return rc;
    }

    l->section = strdup(section);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    /* Both events are manual-reset. The receive event starts unsignalled and the transmit event
       signalled. */
    l->rx_event = CreateEventA(&inherit, TRUE, FALSE, rx_name);
    l->tx_event = CreateEventA(&inherit, TRUE, TRUE, tx_name);

    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_EVENTS;
    req.length = 13;
    /* The request carries the low 32 bits of each handle, receive in payload bytes 0 to 3 and
       transmit in 4 to 7. */
    uint32_t rx = (uint32_t)(uintptr_t)l->rx_event, tx = (uint32_t)(uintptr_t)l->tx_event;
    memcpy(req.payload, &rx, 4);
    memcpy(req.payload + 4, &tx, 4);
    l->ops->write(slot, &req);

    /* Set last, when operations, events and name are in place. */
    l->open = 1;
    return slot;
}

/* The section's name without blanks and tabs at either end: the profile
   functions compare names so, and the channel's events take the same name,
   so " spaced " and "spaced" open the one section [ spaced ]. */
static char *trimmed_name(const char *section)
{
    /* A name of blanks alone ends with start equal to end and gives an empty string. The result is
       allocated and the caller frees it. */
    size_t start = 0, end = strlen(section);
    while (start < end && (section[start] == ' ' || section[start] == '\t'))
        ++start;
    while (end > start && (section[end - 1] == ' ' || section[end - 1] == '\t'))
        --end;
    return strndup(section + start, end - start);
}

int KVX_OpenChannel(const char *section)
{
    /* Taking the hand-over clears it, so an open that fails later has used it up too. */
    if (!kvx_take_pending_pid())
        return KVX_ERR_DLL_INITIALIZATION;
    char *name = trimmed_name(section ? section : "");
    if (!name)
        return KVX_ERR_UNKNOWN;
    int slot = reserve_slot();
    if (slot < 0) {
        free(name);
        return slot;
    }
    int rc = open_in_slot(name, slot);
    /* Also called after a failed open; otherwise the reservation would block the slot while this
       process lives. */
    release_slot(slot, rc >= 0);
    free(name);
    return rc;
}

int KVX_CloseChannel(int h)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    /* From here no call takes the channel; the close goes on once the calls
     * that have it are done (a second close meanwhile finds it closing). */
    pthread_mutex_lock(&uses[h].lock);
    if (uses[h].closing || !kvx_active(h)) {
        pthread_mutex_unlock(&uses[h].lock);
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    }
    uses[h].closing = 1;
    while (uses[h].users > own_uses[h])
        pthread_cond_wait(&uses[h].idle, &uses[h].lock);
    pthread_mutex_unlock(&uses[h].lock);
    kvx_local_slot *l = &kvx_local[h];
    /* The back end closes first, since it may still send a last request over the device or socket. */
    l->ops->close(h);
    if (l->rx_event)
        CloseHandle(l->rx_event);
    if (l->tx_event)
        CloseHandle(l->tx_event);
    if (l->device)
        CloseHandle(l->device);
    /* Must precede in_use = 0: once the slot is free, another thread may open it and fill the same
       kvx_local entry, which a later clear would wipe. */
    clear_local(h);
    kvx_shared_slot *s = &kvx_area()->slots[h];
    kvx_lock();
    s->in_use = 0;
    s->owner_pid = 0;
    kvx_unlock();
    pthread_mutex_lock(&uses[h].lock);
    uses[h].closing = 0;
    pthread_mutex_unlock(&uses[h].lock);
    return 0;
}
