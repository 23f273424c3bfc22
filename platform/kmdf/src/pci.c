/* PCI devices: the host-side bus that places each card's memory ranges at
   physical addresses, the resource list, mapped register space reached only
   through the register functions, interrupt objects with their service
   thread, DPCs, device properties and the time sources. */
#include <sched.h>
#include <stdatomic.h>
#include <sys/mman.h>

#include "kmdf_internal.h"

/* Each card gets a window of physical address space; its ranges lie in it at
   fixed steps. */
#define PCI_WINDOW_BASE 0xE0000000ull
#define PCI_WINDOW_SIZE 0x100000ull
#define PCI_RANGE_STEP 0x10000ull

typedef struct kmapping {
    char *base;
    size_t length;
    KMDF_PCI_BACKEND *card;
    int range;
    ULONG offset; /* of base within the range */
    struct kmapping *next;
} kmapping;

typedef struct kcard {
    KMDF_PCI_BACKEND *card;
    kdevice *device;
    ULONGLONG window;
    struct kcard *next;
} kcard;

typedef struct kreslist {
    kobj hdr;
    ULONG count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR descriptors[KMDF_PCI_MAX_RANGES + 1];
} kreslist;

typedef struct kinterrupt {
    kobj hdr;
    kdevice *device;
    WDF_INTERRUPT_CONFIG config;
    pthread_mutex_t lock; /* the interrupt lock: the service routine runs under it */
    pthread_mutex_t signal_lock;
    pthread_cond_t signal_cond;
    int signalled, enabled, quit;
    unsigned long not_handled;
    pthread_t thread;
} kinterrupt;

static pthread_mutex_t pci_lock = PTHREAD_MUTEX_INITIALIZER;
static kmapping *mappings;
static kcard *cards;
static unsigned next_window;

/* ------------------------------------------------------------------ the bus */
void kmdf_pci_attach(kdevice *d)
{
    kcard *c = calloc(1, sizeof *c);
    if (!c)
        abort();
    pthread_mutex_lock(&pci_lock);
    c->card = d->pci;
    c->device = d;
    c->window = PCI_WINDOW_BASE + PCI_WINDOW_SIZE * (next_window++ % 256);
    c->next = cards;
    cards = c;
    d->pci->framework = d;
    pthread_mutex_unlock(&pci_lock);
}

void kmdf_pci_detach(kdevice *d)
{
    pthread_mutex_lock(&pci_lock);
    for (kcard **p = &cards; *p; p = &(*p)->next) {
        if ((*p)->device == d) {
            kcard *c = *p;
            *p = c->next;
            c->card->framework = NULL;
            free(c);
            break;
        }
    }
    pthread_mutex_unlock(&pci_lock);
}

int kmdf_pci_slot_taken(ULONG bus, ULONG slot)
{
    pthread_mutex_lock(&pci_lock);
    int taken = 0;
    for (kcard *c = cards; c; c = c->next)
        taken |= c->card->bus_number == bus && c->card->slot == slot;
    pthread_mutex_unlock(&pci_lock);
    return taken;
}

WDFDEVICE KmdfHostFindPciDevice(ULONG bus, ULONG slot)
{
    pthread_mutex_lock(&pci_lock);
    kdevice *d = NULL;
    for (kcard *c = cards; c && !d; c = c->next)
        if (c->card->bus_number == bus && c->card->slot == slot)
            d = c->device;
    pthread_mutex_unlock(&pci_lock);
    return (WDFDEVICE)d;
}

static kcard *card_of_device(kdevice *d)
{
    for (kcard *c = cards; c; c = c->next)
        if (c->device == d)
            return c;
    return NULL;
}

WDFCMRESLIST kmdf_pci_resources(kdevice *d)
{
    if (!d->pci)
        return NULL;
    if (d->resources)
        return (WDFCMRESLIST)d->resources;
    kreslist *l = kobj_new(sizeof *l, KO_RESLIST, NULL, &d->hdr);
    if (!l)
        return NULL;
    pthread_mutex_lock(&pci_lock);
    kcard *c = card_of_device(d);
    ULONGLONG window = c ? c->window : PCI_WINDOW_BASE;
    pthread_mutex_unlock(&pci_lock);
    int n = d->pci->range_count < KMDF_PCI_MAX_RANGES ? d->pci->range_count : KMDF_PCI_MAX_RANGES;
    for (int r = 0; r < n; ++r) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR m = &l->descriptors[l->count++];
        m->Type = CmResourceTypeMemory;
        m->u.Memory.Start.QuadPart = (LONGLONG)(window + PCI_RANGE_STEP * (ULONGLONG)r);
        m->u.Memory.Length = d->pci->range_length[r];
    }
    PCM_PARTIAL_RESOURCE_DESCRIPTOR i = &l->descriptors[l->count++];
    i->Type = CmResourceTypeInterrupt;
    i->Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
    i->u.Interrupt.Level = i->u.Interrupt.Vector = 16 + (ULONG)((window - PCI_WINDOW_BASE) / PCI_WINDOW_SIZE);
    i->u.Interrupt.Affinity = 1;
    d->resources = l;
    return (WDFCMRESLIST)l;
}

ULONG WdfCmResourceListGetCount(WDFCMRESLIST list) { return list ? ((kreslist *)list)->count : 0; }

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index)
{
    kreslist *l = (kreslist *)list;
    return l && index < l->count ? &l->descriptors[index] : NULL;
}

NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                PULONG result_length)
{
    kdevice *d = (kdevice *)device;
    if (!d->pci)
        return STATUS_INVALID_DEVICE_REQUEST;
    ULONG value;
    if (property == DevicePropertyBusNumber)
        value = d->pci->bus_number;
    else if (property == DevicePropertyAddress)
        value = (d->pci->slot & 0xFF) << 16;
    else
        return STATUS_INVALID_PARAMETER;
    if (result_length)
        *result_length = sizeof value;
    if (length < sizeof value)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(buffer, &value, sizeof value);
    return STATUS_SUCCESS;
}

/* ------------------------------------------------------------------ mapped register space */
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE cache)
{
    (void)cache;
    if (!length || length > PCI_RANGE_STEP)
        return NULL;
    ULONGLONG start = (ULONGLONG)physical.QuadPart;
    pthread_mutex_lock(&pci_lock);
    KMDF_PCI_BACKEND *card = NULL;
    int range = -1;
    ULONG offset = 0;
    for (kcard *c = cards; c && !card; c = c->next) {
        if (start < c->window || start >= c->window + PCI_WINDOW_SIZE)
            continue;
        ULONGLONG rel = start - c->window;
        int r = (int)(rel / PCI_RANGE_STEP);
        if (r < c->card->range_count && rel % PCI_RANGE_STEP + length <= PCI_RANGE_STEP) {
            card = c->card;
            range = r;
            offset = (ULONG)(rel % PCI_RANGE_STEP);
        }
    }
    pthread_mutex_unlock(&pci_lock);
    if (!card)
        return NULL;
    /* No access right at all: a stray dereference faults at once. */
    void *base = mmap(NULL, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return NULL;
    kmapping *m = calloc(1, sizeof *m);
    if (!m) {
        munmap(base, length);
        return NULL;
    }
    m->base = base;
    m->length = length;
    m->card = card;
    m->range = range;
    m->offset = offset;
    pthread_mutex_lock(&pci_lock);
    m->next = mappings;
    mappings = m;
    pthread_mutex_unlock(&pci_lock);
    return base;
}

void MmUnmapIoSpace(PVOID base, SIZE_T length)
{
    pthread_mutex_lock(&pci_lock);
    kmapping *found = NULL;
    for (kmapping **p = &mappings; *p; p = &(*p)->next) {
        if ((*p)->base == base) {
            found = *p;
            *p = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&pci_lock);
    if (!found) {
        KmdfTrace(TRACE_LEVEL_CRITICAL, "unmapping %p, which is not mapped", base);
        abort();
    }
    if (found->length != length)
        KmdfTrace(TRACE_LEVEL_WARNING, "unmapping %zu bytes of a mapping of %zu", (size_t)length, found->length);
    munmap(found->base, found->length);
    free(found);
}

/* The card, range and offset of a register address; aborts for an address
   outside every mapping (a wild register pointer). */
static KMDF_PCI_BACKEND *resolve(const volatile void *address, size_t width, int *range, ULONG *offset)
{
    const char *a = (const char *)address;
    KMDF_PCI_BACKEND *card = NULL;
    pthread_mutex_lock(&pci_lock);
    for (kmapping *m = mappings; m; m = m->next) {
        if (a >= m->base && a + width <= m->base + m->length) {
            card = m->card;
            *range = m->range;
            *offset = m->offset + (ULONG)(a - m->base);
            break;
        }
    }
    pthread_mutex_unlock(&pci_lock);
    if (!card) {
        KmdfTrace(TRACE_LEVEL_CRITICAL, "register access at %p outside every mapping", (const void *)a);
        abort();
    }
    return card;
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR *reg)
{
    int range;
    ULONG offset;
    KMDF_PCI_BACKEND *c = resolve(reg, 1, &range, &offset);
    return c->read8(c->context, range, offset);
}

ULONG READ_REGISTER_ULONG(volatile ULONG *reg)
{
    int range;
    ULONG offset;
    KMDF_PCI_BACKEND *c = resolve(reg, 4, &range, &offset);
    return c->read32(c->context, range, offset);
}

void WRITE_REGISTER_UCHAR(volatile UCHAR *reg, UCHAR value)
{
    int range;
    ULONG offset;
    KMDF_PCI_BACKEND *c = resolve(reg, 1, &range, &offset);
    c->write8(c->context, range, offset, value);
}

void WRITE_REGISTER_ULONG(volatile ULONG *reg, ULONG value)
{
    int range;
    ULONG offset;
    KMDF_PCI_BACKEND *c = resolve(reg, 4, &range, &offset);
    c->write32(c->context, range, offset, value);
}

void KeMemoryBarrier(void) { atomic_thread_fence(memory_order_seq_cst); }

/* ------------------------------------------------------------------ interrupts */
/* The interrupt whose service routine the calling thread is running: a line
   that its register accesses leave asserted is looked at again by the loop
   that called the routine. */
static __thread kinterrupt *serving;

/* Level-triggered: calls the service routine while the line stays asserted,
   at most `rounds` times (0: no limit); the caller holds the interrupt lock.
   Returns false when it stopped at the limit with the line still asserted. */
static int serve_line(kinterrupt *i, unsigned rounds)
{
    KMDF_PCI_BACKEND *card = i->device->pci;
    kinterrupt *outer = serving;
    serving = i;
    int done = 1;
    for (unsigned n = 0;; ++n) {
        if (rounds && n == rounds) {
            done = 0;
            break;
        }
        int serve = __atomic_load_n(&i->enabled, __ATOMIC_SEQ_CST) && card->line(card->context);
        if (!serve)
            break;
        if (!i->config.EvtInterruptIsr((WDFINTERRUPT)i, 0)) {
            /* someone else's on a shared line: wait for the next change */
            __atomic_add_fetch(&i->not_handled, 1, __ATOMIC_SEQ_CST);
            break;
        }
        if (!rounds) {
            /* the service thread lets others take the lock between rounds */
            pthread_mutex_unlock(&i->lock);
            if (n % 64 == 63)
                sched_yield();
            pthread_mutex_lock(&i->lock);
        }
    }
    serving = outer;
    return done;
}

static void *interrupt_main(void *arg)
{
    kinterrupt *i = arg;
    for (;;) {
        pthread_mutex_lock(&i->signal_lock);
        while (!i->quit && !(i->signalled && __atomic_load_n(&i->enabled, __ATOMIC_SEQ_CST)))
            pthread_cond_wait(&i->signal_cond, &i->signal_lock);
        if (i->quit) {
            pthread_mutex_unlock(&i->signal_lock);
            break;
        }
        i->signalled = 0;
        pthread_mutex_unlock(&i->signal_lock);
        pthread_mutex_lock(&i->lock);
        serve_line(i, 0);
        pthread_mutex_unlock(&i->lock);
    }
    return NULL;
}

static void signal_interrupt(kinterrupt *i)
{
    pthread_mutex_lock(&i->signal_lock);
    i->signalled = 1;
    pthread_cond_broadcast(&i->signal_cond);
    pthread_mutex_unlock(&i->signal_lock);
}

/* How many times a thread whose access raised the line runs the service
   routine itself before it leaves the line to the service thread. */
#define INLINE_ROUNDS 64

void KmdfPciLineChanged(const KMDF_PCI_BACKEND *card)
{
    /* A line that is not asserted gives the service routine nothing to do;
       every register access of a driver tells of a possible change. */
    if (!card->line(card->context))
        return;
    pthread_mutex_lock(&pci_lock);
    kdevice *d = card->framework;
    kinterrupt *i = d ? d->interrupt : NULL;
    int here = 0;
    if (i && serving != i) {
        /* The interrupt is taken at once on the thread whose access raised
           the line, as a processor takes it, when no one holds the interrupt
           lock; else the service thread takes it when the lock is free. A
           wake-up of the service thread for every frame cost more than the
           frame's time on the bus. */
        if (__atomic_load_n(&i->enabled, __ATOMIC_SEQ_CST) && pthread_mutex_trylock(&i->lock) == 0)
            here = 1;
        else
            signal_interrupt(i);
    }
    pthread_mutex_unlock(&pci_lock);
    if (here) {
        /* The lock held keeps the object alive: its destructor takes the lock
           once the object can no longer be found. */
        if (!serve_line(i, INLINE_ROUNDS))
            signal_interrupt(i);
        pthread_mutex_unlock(&i->lock);
    }
}

static void interrupt_dtor(kobj *o)
{
    kinterrupt *i = (kinterrupt *)o;
    pthread_mutex_lock(&pci_lock);
    if (i->device->interrupt == i)
        i->device->interrupt = NULL;
    pthread_mutex_unlock(&pci_lock);
    /* a thread serving the line inline holds the lock until it is done */
    pthread_mutex_lock(&i->lock);
    pthread_mutex_unlock(&i->lock);
    pthread_mutex_lock(&i->signal_lock);
    i->quit = 1;
    pthread_cond_broadcast(&i->signal_cond);
    pthread_mutex_unlock(&i->signal_lock);
    pthread_join(i->thread, NULL);
    pthread_mutex_destroy(&i->lock);
    pthread_mutex_destroy(&i->signal_lock);
    pthread_cond_destroy(&i->signal_cond);
}

NTSTATUS WdfInterruptCreate(WDFDEVICE device, PWDF_INTERRUPT_CONFIG config, PWDF_OBJECT_ATTRIBUTES attrs,
                            WDFINTERRUPT *interrupt)
{
    kdevice *d = (kdevice *)device;
    if (!d->pci || d->interrupt || !config->EvtInterruptIsr)
        return STATUS_INVALID_DEVICE_REQUEST;
    kinterrupt *i = kobj_new(sizeof *i, KO_INTERRUPT, attrs, &d->hdr);
    if (!i)
        return STATUS_INSUFFICIENT_RESOURCES;
    i->device = d;
    i->config = *config;
    pthread_mutex_init(&i->lock, NULL);
    pthread_mutex_init(&i->signal_lock, NULL);
    pthread_cond_init(&i->signal_cond, NULL);
    if (pthread_create(&i->thread, NULL, interrupt_main, i) != 0) {
        pthread_mutex_destroy(&i->lock);
        pthread_mutex_destroy(&i->signal_lock);
        pthread_cond_destroy(&i->signal_cond);
        WdfObjectDelete((WDFOBJECT)i);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    i->hdr.dtor = interrupt_dtor;
    pthread_mutex_lock(&pci_lock);
    d->interrupt = i;
    pthread_mutex_unlock(&pci_lock);
    *interrupt = (WDFINTERRUPT)i;
    return STATUS_SUCCESS;
}

WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt) { return (WDFDEVICE)((kinterrupt *)interrupt)->device; }
void WdfInterruptAcquireLock(WDFINTERRUPT interrupt) { pthread_mutex_lock(&((kinterrupt *)interrupt)->lock); }
void WdfInterruptReleaseLock(WDFINTERRUPT interrupt) { pthread_mutex_unlock(&((kinterrupt *)interrupt)->lock); }

void kmdf_interrupt_enable(kdevice *d)
{
    kinterrupt *i = d->interrupt;
    if (!i)
        return;
    pthread_mutex_lock(&i->lock);
    if (i->config.EvtInterruptEnable)
        i->config.EvtInterruptEnable((WDFINTERRUPT)i, (WDFDEVICE)d);
    __atomic_store_n(&i->enabled, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&i->lock);
    /* A line asserted while the interrupt was off is served now. One that is
       not asserted wakes no one: the service thread would hold the lock for
       nothing while the next access that raises the line wants to take it. */
    KMDF_PCI_BACKEND *card = d->pci;
    if (!card || card->line(card->context))
        signal_interrupt(i);
}

void kmdf_interrupt_disable(kdevice *d)
{
    kinterrupt *i = d->interrupt;
    if (!i)
        return;
    pthread_mutex_lock(&i->lock);
    __atomic_store_n(&i->enabled, 0, __ATOMIC_SEQ_CST);
    if (i->config.EvtInterruptDisable)
        i->config.EvtInterruptDisable((WDFINTERRUPT)i, (WDFDEVICE)d);
    pthread_mutex_unlock(&i->lock);
}

unsigned long KmdfHostInterruptsNotHandled(WDFDEVICE device)
{
    kinterrupt *i = ((kdevice *)device)->interrupt;
    return i ? __atomic_load_n(&i->not_handled, __ATOMIC_SEQ_CST) : 0;
}

/* ------------------------------------------------------------------ DPCs */
typedef struct kdpc {
    kobj hdr;
    WDF_DPC_CONFIG config;
    kdevice *device;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int queued, running, quit;
    pthread_t thread;
} kdpc;

static kdevice *device_above(kobj *o)
{
    while (o && o->type != KO_DEVICE)
        o = o->parent;
    return (kdevice *)o;
}

static void *dpc_main(void *arg)
{
    kdpc *p = arg;
    pthread_mutex_lock(&p->lock);
    for (;;) {
        while (!p->quit && !p->queued)
            pthread_cond_wait(&p->cond, &p->lock);
        if (p->quit)
            break;
        p->queued = 0;
        p->running = 1;
        pthread_mutex_unlock(&p->lock);
        if (p->config.AutomaticSerialization && p->device)
            pthread_mutex_lock(&p->device->passive_lock);
        p->config.EvtDpcFunc((WDFDPC)p);
        if (p->config.AutomaticSerialization && p->device)
            pthread_mutex_unlock(&p->device->passive_lock);
        pthread_mutex_lock(&p->lock);
        p->running = 0;
        pthread_cond_broadcast(&p->cond);
    }
    pthread_mutex_unlock(&p->lock);
    return NULL;
}

static void dpc_dtor(kobj *o)
{
    kdpc *p = (kdpc *)o;
    pthread_mutex_lock(&p->lock);
    p->quit = 1;
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->lock);
    pthread_join(p->thread, NULL);
    pthread_mutex_destroy(&p->lock);
    pthread_cond_destroy(&p->cond);
}

NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG config, PWDF_OBJECT_ATTRIBUTES attrs, WDFDPC *dpc)
{
    if (!attrs || !attrs->ParentObject || !config->EvtDpcFunc)
        return STATUS_INVALID_PARAMETER;
    kdpc *p = kobj_new(sizeof *p, KO_DPC, attrs, NULL);
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    p->config = *config;
    p->device = device_above(p->hdr.parent);
    pthread_mutex_init(&p->lock, NULL);
    pthread_cond_init(&p->cond, NULL);
    if (pthread_create(&p->thread, NULL, dpc_main, p) != 0) {
        pthread_mutex_destroy(&p->lock);
        pthread_cond_destroy(&p->cond);
        WdfObjectDelete((WDFOBJECT)p);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    p->hdr.dtor = dpc_dtor;
    *dpc = (WDFDPC)p;
    return STATUS_SUCCESS;
}

BOOLEAN WdfDpcEnqueue(WDFDPC dpc)
{
    kdpc *p = (kdpc *)dpc;
    pthread_mutex_lock(&p->lock);
    BOOLEAN added = !p->queued;
    p->queued = 1;
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->lock);
    return added;
}

WDFOBJECT WdfDpcGetParentObject(WDFDPC dpc) { return (WDFOBJECT)((kobj *)dpc)->parent; }

void KmdfHostFlushDpc(WDFDPC dpc)
{
    kdpc *p = (kdpc *)dpc;
    pthread_mutex_lock(&p->lock);
    while (p->queued || p->running)
        pthread_cond_wait(&p->cond, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

/* ------------------------------------------------------------------ time */
#define KMDF_TIME_INCREMENT 10000 /* 100 ns units per tick: 1 ms */

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency)
{
    if (frequency)
        frequency->QuadPart = 10000000;
    LARGE_INTEGER now;
    now.QuadPart = (LONGLONG)kmdf_now();
    return now;
}

void KeQueryTickCount(PLARGE_INTEGER count) { count->QuadPart = (LONGLONG)(kmdf_now() / KMDF_TIME_INCREMENT); }
ULONG KeQueryTimeIncrement(void) { return KMDF_TIME_INCREMENT; }
