/* The channel table shared by all processes, and the set-up functions. */
#include <pthread.h>
#include <string.h>

#include "kvx_internal.h"

#define KVX_AREA_NAME "Global\\kvxwin_channels"
#define KVX_LOCK_NAME "Global\\kvxwin_channels_lock"

kvx_local_slot kvx_local[KVX_MAX_CHANNELS];

static kvx_shared_area *area;
static HANDLE area_mapping, area_lock;
static pthread_once_t area_once = PTHREAD_ONCE_INIT;

/* The process id that KVX_InitLibrary accepted and the next open consumes.
 * Kept per process, so that two processes opening at the same moment cannot
 * take each other's hand-over. */
static uint32_t pending_pid;

static void map_area(void)
{
    area_lock = CreateMutexA(NULL, FALSE, KVX_LOCK_NAME);
    area_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, (DWORD)sizeof(kvx_shared_area),
                                      KVX_AREA_NAME);
    if (area_mapping)
        area = (kvx_shared_area *)MapViewOfFile(area_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(kvx_shared_area));
}

kvx_shared_area *kvx_area(void)
{
    pthread_once(&area_once, map_area);
    return area;
}

void kvx_lock(void)
{
    kvx_area();
    if (area_lock)
        WaitForSingleObject(area_lock, INFINITE); /* WAIT_ABANDONED also gives the lock */
}

void kvx_unlock(void)
{
    if (area_lock)
        ReleaseMutex(area_lock);
}

/* This process's id, asked of the system once and again in the child of
 * every fork: every call of the library compares a slot's owner with it. */
static uint32_t own_pid;
static pthread_once_t own_pid_once = PTHREAD_ONCE_INIT;

static void own_pid_refresh(void) { own_pid = (uint32_t)GetCurrentProcessId(); }

static void own_pid_first(void)
{
    own_pid_refresh();
    pthread_atfork(NULL, NULL, own_pid_refresh);
}

uint32_t kvx_own_pid(void)
{
    pthread_once(&own_pid_once, own_pid_first);
    return own_pid;
}

kvx_shared_slot *kvx_active(int h)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS || !kvx_local[h].open)
        return NULL;
    kvx_shared_area *a = kvx_area();
    if (!a)
        return NULL;
    kvx_shared_slot *s = &a->slots[h];
    /* A slot that another process opened is not active here, even when this
     * process holds a stale side of it (a child after fork). */
    if (s->in_use != 1 || s->owner_pid != kvx_own_pid())
        return NULL;
    return s;
}

int KVX_InitLibrary(int process_id)
{
    if ((uint32_t)process_id != kvx_own_pid())
        return 0;
    pending_pid = (uint32_t)process_id;
    return 1;
}

int kvx_take_pending_pid(void)
{
    int ok = pending_pid == kvx_own_pid();
    pending_pid = 0;
    return ok;
}

int KVX_Init(int unused)
{
    (void)unused;
    return 0;
}

int KVX_Exit(int unused)
{
    (void)unused;
    return 0;
}

const char *KVX_GetLibVersion(void) { return KVX_LIB_VERSION; }

KVX_INIT_PARAMS *KVX_GetInitParamsPtr(int h)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return NULL;
    kvx_shared_area *a = kvx_area();
    return a ? &a->slots[h].init : NULL;
}
