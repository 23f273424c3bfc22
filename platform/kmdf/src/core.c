/* Objects and their tree, memory, spin locks, work items, the kernel calls,
   tracing, and the clock and timer thread of request time-outs. */
#include <stdarg.h>
#include <stdatomic.h>
#include <time.h>

#include "kmdf_internal.h"

/* Implements the framework's basic services on top of pthreads and the C library. A handle is a
   pointer to a structure that begins with a kobj header; kobj_new allocates it and links it under
   its parent, and WdfObjectDelete takes down a whole subtree, calling each object's dtor to
   release what its kind holds. Two background threads, started on first need, run queued work
   items and cancel requests whose deadline has passed. Each area has its own mutex, and this one
   guards the parent and sibling links. Callbacks run with the mutex of their area released, except
   a replacement clock, which can be called under timer_lock. */
static pthread_mutex_t tree_lock = PTHREAD_MUTEX_INITIALIZER;

/* Allocates a zeroed object of the given size, which must be that of a structure starting with
   kobj. A parent named in attrs overrides the parent argument; with neither, the object stands
   alone and its creator must delete it. Returns NULL if either allocation fails, before anything
   has been linked. */
void *kobj_new(size_t size, kobj_type type, PWDF_OBJECT_ATTRIBUTES attrs, kobj *parent)
{
    kobj *o = calloc(1, size);
    if (!o)
        return NULL;
    o->type = type;
    if (attrs) {
        if (attrs->ParentObject)
            parent = (kobj *)attrs->ParentObject;
        o->cleanup = attrs->EvtCleanupCallback;
        o->destroy = attrs->EvtDestroyCallback;
        /* The larger of the two sizes wins: an override of 16 with a type of 40 bytes allocates
           40, and an override of 64 allocates 64. */
        size_t csize = attrs->ContextSizeOverride;
        if (attrs->ContextTypeInfo && attrs->ContextTypeInfo->ContextSize > csize)
            csize = attrs->ContextTypeInfo->ContextSize;
        if (csize) {
            o->context = calloc(1, csize);
            if (!o->context) {
                free(o);
                return NULL;
            }
        }
    }
    /* Linking comes last, so a failed allocation above can free the object without touching the
       tree. New children go to the head of the list, which makes deletion of the parent start with
       the newest child. */
    if (parent) {
        pthread_mutex_lock(&tree_lock);
        o->parent = parent;
        o->next_sibling = parent->first_child;
        parent->first_child = o;
        pthread_mutex_unlock(&tree_lock);
    }
    return o;
}

/* An object has a single context block, so the type asked for plays no part. The result is NULL
   for a null handle and for an object created without a context. */
void *WdfObjectGetTypedContextWorker(WDFOBJECT h, const WDF_OBJECT_CONTEXT_TYPE_INFO *info)
{
    (void)info;
    return h ? ((kobj *)h)->context : NULL;
}

/* Deletes the children first, then runs cleanup, dtor and destroy in that order, and only then
   unlinks and frees the object. Callbacks can therefore still use the object's context and its
   parent, but its children are already gone. A null handle is ignored. */
void WdfObjectDelete(WDFOBJECT h)
{
    kobj *o = (kobj *)h;
    if (!o)
        return;
    /* The head is read afresh on each pass, because the recursive call unlinks that child itself.
       The lock is dropped before recursing, as the nested call takes the same mutex and runs
       callbacks. */
    for (;;) {
        pthread_mutex_lock(&tree_lock);
        kobj *c = o->first_child;
        pthread_mutex_unlock(&tree_lock);
        if (!c)
            break;
        WdfObjectDelete((WDFOBJECT)c);
    }
    if (o->cleanup)
        o->cleanup((WDFOBJECT)o);
    if (o->dtor)
        o->dtor(o);
    if (o->destroy)
        o->destroy((WDFOBJECT)o);
    pthread_mutex_lock(&tree_lock);
    if (o->parent) {
        /* Walking by pointer to link lets the first child and a later one be removed by the same
           assignment. */
        kobj **p = &o->parent->first_child;
        while (*p && *p != o)
            p = &(*p)->next_sibling;
        if (*p)
            *p = o->next_sibling;
    }
    pthread_mutex_unlock(&tree_lock);
    free(o->context);
    free(o);
}

/* Points at the caller's text without copying it, so the text must outlive the descriptor. Lengths
   are in bytes: three characters give a Length of three WCHARs and a MaximumLength of four, which
   counts the terminator. A null source gives zero for both. */
void RtlInitUnicodeString(PUNICODE_STRING d, const WCHAR *s)
{
    size_t n = s ? wcslen(s) : 0;
    d->Buffer = (WCHAR *)s;
    d->Length = (USHORT)(n * sizeof(WCHAR));
    d->MaximumLength = (USHORT)(d->Length + (s ? sizeof(WCHAR) : 0));
}

/* ------------------------------------------------------------------ memory */
static void memory_dtor(kobj *o)
{
    /* Frees the buffer only if the object owns it, so a memory object can also wrap storage that
       belongs to someone else. */
    kmemory *m = (kmemory *)o;
    if (m->owns)
        free(m->buffer);
}

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attrs, POOL_TYPE pool, ULONG tag, size_t size, WDFMEMORY *memory,
                         PVOID *buffer)
{
    (void)pool;
    (void)tag;
    kmemory *m = kobj_new(sizeof *m, KO_MEMORY, attrs, NULL);
    if (!m)
        return STATUS_INSUFFICIENT_RESOURCES;
    /* A size of 0 still allocates one byte, so a NULL result here can only mean failure; the size
       recorded below stays 0. */
    m->buffer = calloc(1, size ? size : 1);
    if (!m->buffer) {
        /* The object may already be linked to a parent, so it has to go through WdfObjectDelete
           and not a plain free. Its dtor is not set yet, so no buffer is released. */
        WdfObjectDelete((WDFOBJECT)m);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m->size = size;
    m->owns = 1;
    m->hdr.dtor = memory_dtor;
    *memory = (WDFMEMORY)m;
    if (buffer)
        *buffer = m->buffer;
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY memory, size_t *size)
{
    kmemory *m = (kmemory *)memory;
    if (size)
        *size = m->size;
    return m->buffer;
}

/* ------------------------------------------------------------------ spin locks */
typedef struct kspinlock {
    /* The header must stay the first member, since handles and kobj pointers are cast straight to
       this type. */
    kobj hdr;
    pthread_mutex_t m;
} kspinlock;

static void spinlock_dtor(kobj *o) { pthread_mutex_destroy(&((kspinlock *)o)->m); }

NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attrs, WDFSPINLOCK *lock)
{
    kspinlock *l = kobj_new(sizeof *l, KO_SPINLOCK, attrs, NULL);
    if (!l)
        return STATUS_INSUFFICIENT_RESOURCES;
    pthread_mutex_init(&l->m, NULL);
    l->hdr.dtor = spinlock_dtor;
    *lock = (WDFSPINLOCK)l;
    return STATUS_SUCCESS;
}

/* A default pthread mutex stands behind the lock: a waiter may sleep, and a thread must not
   acquire a lock it already holds. */
void WdfSpinLockAcquire(WDFSPINLOCK lock) { pthread_mutex_lock(&((kspinlock *)lock)->m); }
void WdfSpinLockRelease(WDFSPINLOCK lock) { pthread_mutex_unlock(&((kspinlock *)lock)->m); }

/* ------------------------------------------------------------------ work items */
/* One worker thread runs every work item of the process, one at a time, so
   that work items of a device are serialised with each other. */
typedef struct kworkitem {
    kobj hdr;
    WDF_WORKITEM_CONFIG config;
    /* An item can be queued and running at once, when it is enqueued again during its own
       callback. Both flags are guarded by work_lock. */
    int queued, running;
    struct kworkitem *next;
} kworkitem;

static pthread_mutex_t work_lock = PTHREAD_MUTEX_INITIALIZER;
/* Shared by the worker, flushes, drains and destructors, each waiting for a different condition.
   That is why it is broadcast, and why each waiter tests its condition again in a loop. */
static pthread_cond_t work_cond = PTHREAD_COND_INITIALIZER;
static kworkitem *work_head, *work_tail;
static int work_started, work_running;
static pthread_t work_thread;

static void *work_main(void *arg)
{
    (void)arg;
    pthread_mutex_lock(&work_lock);
    for (;;) {
        while (!work_head)
            pthread_cond_wait(&work_cond, &work_lock);
        kworkitem *w = work_head;
        work_head = w->next;
        if (!work_head)
            work_tail = NULL;
        /* Clearing queued before the callback starts means that an enqueue during the callback
           asks for another run and is not lost. */
        w->queued = 0;
        w->running = 1;
        work_running++;
        /* The lock is released around the callback, so the callback can enqueue items, itself
           included. */
        pthread_mutex_unlock(&work_lock);
        w->config.EvtWorkItemFunc((WDFWORKITEM)w);
        pthread_mutex_lock(&work_lock);
        w->running = 0;
        work_running--;
        pthread_cond_broadcast(&work_cond);
    }
    return NULL;
}

/* Takes the item off the queue, then waits for a callback in progress to return, so the worker
   does not touch freed memory. An item must therefore not be deleted from its own callback, which
   would wait for itself. */
static void workitem_dtor(kobj *o)
{
    kworkitem *w = (kworkitem *)o;
    pthread_mutex_lock(&work_lock);
    kworkitem **p = &work_head;
    /* The tail is rebuilt during the walk as the last item that stays: removing w from A, w, B
       moves it to A and then to B, and removing the sole item leaves it NULL. */
    work_tail = NULL;
    while (*p) {
        if (*p == w)
            *p = w->next;
        else {
            work_tail = *p;
            p = &(*p)->next;
        }
    }
    while (w->running)
        pthread_cond_wait(&work_cond, &work_lock);
    pthread_mutex_unlock(&work_lock);
}

/* Insists on a parent given in the attributes. The config is copied, so the caller's record need
   not outlive the call. */
NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG config, PWDF_OBJECT_ATTRIBUTES attrs, WDFWORKITEM *item)
{
    if (!attrs || !attrs->ParentObject)
        return STATUS_INVALID_PARAMETER;
    kworkitem *w = kobj_new(sizeof *w, KO_WORKITEM, attrs, NULL);
    if (!w)
        return STATUS_INSUFFICIENT_RESOURCES;
    w->config = *config;
    w->hdr.dtor = workitem_dtor;
    pthread_mutex_lock(&work_lock);
    /* Checked under work_lock, so that two simultaneous first creations start only one worker. */
    if (!work_started) {
        pthread_create(&work_thread, NULL, work_main, NULL);
        pthread_detach(work_thread);
        work_started = 1;
    }
    pthread_mutex_unlock(&work_lock);
    *item = (WDFWORKITEM)w;
    return STATUS_SUCCESS;
}

/* Appends the item at the tail, so items run in the order they were enqueued. Enqueuing one that
   is still waiting changes nothing: two calls before it starts give one run. */
void WdfWorkItemEnqueue(WDFWORKITEM item)
{
    kworkitem *w = (kworkitem *)item;
    pthread_mutex_lock(&work_lock);
    if (!w->queued) {
        w->queued = 1;
        w->next = NULL;
        if (work_tail)
            work_tail->next = w;
        else
            work_head = w;
        work_tail = w;
        pthread_cond_broadcast(&work_cond);
    }
    pthread_mutex_unlock(&work_lock);
}

/* Returns once the item is neither waiting nor running. An item that keeps enqueuing itself holds
   the caller here, and a call from the item's own callback would not return. */
void WdfWorkItemFlush(WDFWORKITEM item)
{
    kworkitem *w = (kworkitem *)item;
    pthread_mutex_lock(&work_lock);
    while (w->queued || w->running)
        pthread_cond_wait(&work_cond, &work_lock);
    pthread_mutex_unlock(&work_lock);
}

WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM item) { return (WDFOBJECT)((kobj *)item)->parent; }

/* Waits until the queue is empty and no callback runs, which includes items enqueued while
   waiting. It must not be called from a work item, whose own run keeps work_running above zero. */
void KmdfHostDrainWorkItems(void)
{
    pthread_mutex_lock(&work_lock);
    while (work_head || work_running)
        pthread_cond_wait(&work_cond, &work_lock);
    pthread_mutex_unlock(&work_lock);
}

/* ------------------------------------------------------------------ kernel calls */
static pthread_mutex_t sem_lock = PTHREAD_MUTEX_INITIALIZER;

/* The type tag set here is what KeWaitForSingleObject checks to recognise a semaphore. No lock is
   taken, so initialise before sharing the semaphore. */
void KeInitializeSemaphore(PRKSEMAPHORE s, LONG count, LONG limit)
{
    s->Header.Type = 5;
    s->Count = count;
    s->Limit = limit;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE s)
{
    pthread_mutex_lock(&sem_lock);
    LONG c = s->Count;
    pthread_mutex_unlock(&sem_lock);
    return c;
}

/* Returns the count before the release. With a count of 1 and a limit of 2, releasing 1 returns 1
   and leaves 2, while releasing 2 would reach 3 and ends the process. Nobody needs waking, because
   waits here do not block. */
LONG KeReleaseSemaphore(PRKSEMAPHORE s, KPRIORITY inc, LONG adjustment, BOOLEAN wait)
{
    (void)inc;
    (void)wait;
    pthread_mutex_lock(&sem_lock);
    LONG prev = s->Count;
    if (s->Count + adjustment > s->Limit) {
        pthread_mutex_unlock(&sem_lock);
        KmdfTrace(TRACE_LEVEL_CRITICAL, "semaphore released above its limit");
        abort();
    }
    s->Count += adjustment;
    pthread_mutex_unlock(&sem_lock);
    return prev;
}

/* Acts as a poll: it takes one unit if the count is above zero and otherwise reports
   STATUS_TIMEOUT at once. A null time-out, a nonzero one or another kind of object aborts the
   process. */
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout)
{
    (void)reason;
    (void)mode;
    (void)alertable;
    DISPATCHER_HEADER *h = object;
    if (h->Type != 5 || !timeout || timeout->QuadPart != 0) {
        KmdfTrace(TRACE_LEVEL_CRITICAL, "only zero-time-out waits on semaphores are offered");
        abort();
    }
    PRKSEMAPHORE s = object;
    NTSTATUS st = STATUS_TIMEOUT;
    pthread_mutex_lock(&sem_lock);
    if (s->Count > 0) {
        s->Count--;
        st = STATUS_SUCCESS;
    }
    pthread_mutex_unlock(&sem_lock);
    return st;
}

static struct _OBJECT_TYPE {
    int dummy;
} event_type_object;
/* Event types are told apart by address alone, so the content of the object behind this pointer
   does not matter. */
static POBJECT_TYPE event_type = &event_type_object;
POBJECT_TYPE *ExEventObjectType = &event_type;

/* Builds a new KEVENT around a duplicate of the handle, so the caller may close its own handle and
   the event stays usable. Two calls on one handle give two different pointers, and each needs its
   own ObfDereferenceObject. */
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID *object, POBJECT_HANDLE_INFORMATION info)
{
    (void)access;
    (void)mode;
    (void)info;
    if (type != event_type || !handle)
        return STATUS_OBJECT_TYPE_MISMATCH_KMDF;
    HANDLE held = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return STATUS_INVALID_HANDLE;
    PKEVENT e = calloc(1, sizeof *e);
    if (!e) {
        CloseHandle(held);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    e->Header.Type = 1;
    e->Object = held;
    *object = e;
    return STATUS_SUCCESS;
}

/* No count is kept: the first call closes the duplicate and frees the record, so the pointer must
   have come from ObReferenceObjectByHandle and must not be used afterwards. */
void ObfDereferenceObject(PVOID object)
{
    PKEVENT e = object;
    if (!e)
        return;
    CloseHandle(e->Object);
    free(e);
}

LONG KeSetEvent(PRKEVENT e, KPRIORITY inc, BOOLEAN wait)
{
    (void)inc;
    (void)wait;
    SetEvent(e->Object);
    return 0;
}

LONG KeReadStateEvent(PRKEVENT e) { return W32EventIsSet(e->Object) ? 1 : 0; }

LONG InterlockedIncrement(LONG volatile *a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile *a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile *t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
/* Returns the value found in memory either way, since the builtin writes it into c when the
   comparison fails. With c = 3 and x = 7, a stored 3 becomes 7 and 3 is returned; a stored 4 stays
   and 4 is returned. */
LONG InterlockedCompareExchange(LONG volatile *d, LONG x, LONG c)
{
    __atomic_compare_exchange_n(d, &c, x, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

/* ------------------------------------------------------------------ tracing */
void KmdfTrace(int level, const char *format, ...)
{
    /* Holds the level read from the environment, 0 if the variable is not set. With KMDF_TRACE=2,
       levels 1 and 2 are printed and 3 is dropped. */
    static int threshold = -1;
    if (threshold < 0) {
        const char *e = getenv("KMDF_TRACE");
        threshold = e ? atoi(e) : 0;
    }
    if (level > threshold)
        return;
    va_list ap;
    va_start(ap, format);
    fprintf(stderr, "kmdf[%d] ", level);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
}

/* ------------------------------------------------------------------ clock and timers */
static _Atomic(KMDF_CLOCK) clock_source;
static pthread_mutex_t timer_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t timer_cond = PTHREAD_COND_INITIALIZER;
/* An unordered table: removal moves the last entry into the gap, so a search has to look at every
   entry. The table, its count and the clearing of deadlines are guarded by timer_lock. */
static krequest *timers[256];
static int timer_count, timer_started;
#define TIMER_POLL_100NS 50000 /* 5 ms */

/* Counts in units of 100 ns: 2 s and 500 ns give 20,000,005. */
static ULONGLONG monotonic_100ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ULONGLONG)ts.tv_sec * 10000000ull + (ULONGLONG)ts.tv_nsec / 100;
}

ULONGLONG kmdf_now(void)
{
    KMDF_CLOCK c = atomic_load(&clock_source);
    return c ? c() : monotonic_100ns();
}

/* Passing NULL returns to the monotonic clock. The timer thread calls the clock while holding
   timer_lock, so a replacement must not call KmdfHostClockChanged or arm or disarm a timer. */
void KmdfHostSetClock(KMDF_CLOCK c)
{
    atomic_store(&clock_source, c);
    KmdfHostClockChanged();
}

/* Wakes the timer thread so that a jump of the clock is noticed without waiting for the next poll. */
void KmdfHostClockChanged(void)
{
    pthread_mutex_lock(&timer_lock);
    pthread_cond_broadcast(&timer_cond);
    pthread_mutex_unlock(&timer_lock);
}

void kmdf_cancel_sent(krequest *r, int timed_out);

static void *timer_main(void *arg)
{
    (void)arg;
    pthread_mutex_lock(&timer_lock);
    for (;;) {
        ULONGLONG now = kmdf_now();
        krequest *due = NULL;
        /* Takes one expired request per pass and then starts again, because the table may change
           while the lock is released for the cancellation. */
        for (int i = 0; i < timer_count; ++i) {
            if (timers[i]->deadline <= now) {
                due = timers[i];
                timers[i] = timers[--timer_count];
                break;
            }
        }
        if (due) {
            due->deadline = 0;
            pthread_mutex_unlock(&timer_lock);
            kmdf_cancel_sent(due, 1);
            pthread_mutex_lock(&timer_lock);
            continue;
        }
        /* Poll the clock at least every 5 ms: a replaced clock may move without notice. */
        struct timespec ts;
        /* The condition variable has default attributes and so measures its time-out on the
           realtime clock, whatever clock the deadlines use. */
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += TIMER_POLL_100NS * 100;
        /* Carries into the seconds, as a nanosecond field of a full second or more is invalid:
           998,000,000 plus 5,000,000 becomes one more second and 3,000,000. */
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&timer_cond, &timer_lock, &ts);
    }
    return NULL;
}

/* The caller must have set r->deadline already, as an absolute time on the scale of kmdf_now,
   because it is compared with the current time here and in the timer thread. */
void kmdf_timer_arm(krequest *r)
{
    pthread_mutex_lock(&timer_lock);
    if (!timer_started) {
        pthread_t t;
        pthread_create(&t, NULL, timer_main, NULL);
        pthread_detach(t);
        timer_started = 1;
    }
    if (timer_count < (int)(sizeof timers / sizeof timers[0]))
        timers[timer_count++] = r;
    /* The timer thread looks at every poll anyway; waking it for a deadline
       further out (a send's time-out, armed for every transfer) only costs
       it a wake-up on another processor. */
    if (r->deadline <= kmdf_now() + TIMER_POLL_100NS)
        pthread_cond_broadcast(&timer_cond);
    pthread_mutex_unlock(&timer_lock);
}

/* Can be called for a request that is not in the table, for instance one the timer thread has
   already taken out; then only the deadline is cleared. */
void kmdf_timer_disarm(krequest *r)
{
    pthread_mutex_lock(&timer_lock);
    for (int i = 0; i < timer_count; ++i) {
        if (timers[i] == r) {
            timers[i] = timers[--timer_count];
            break;
        }
    }
    r->deadline = 0;
    pthread_mutex_unlock(&timer_lock);
}
