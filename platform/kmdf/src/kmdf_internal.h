/* Inside the framework stand-in: the objects behind the handles. */
#ifndef KMDF_INTERNAL_H
#define KMDF_INTERNAL_H

#include <pthread.h>
#include <stdlib.h>

#include "wdf.h"
#include "wdfusb.h"
#include "kmdf/host.h"
#include "kmdf/pci_backend.h"
#include <w32/device_server.h>

typedef enum {
    KO_DRIVER = 1,
    KO_DEVICE,
    KO_QUEUE,
    KO_REQUEST,
    KO_MEMORY,
    KO_SPINLOCK,
    KO_WORKITEM,
    KO_FILE,
    KO_IOTARGET,
    KO_USBDEVICE,
    KO_USBINTERFACE,
    KO_KEY,
    KO_INTERRUPT,
    KO_DPC,
    KO_RESLIST
} kobj_type;

typedef struct kobj {
    kobj_type type;
    struct kobj *parent, *first_child, *next_sibling;
    void *context;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy;
    void (*dtor)(struct kobj *self); /* frees what the object holds besides itself */
} kobj;

/* Allocates an object of `size` bytes (starting with its kobj) under the
   attributes' parent, or `parent` when they name none. */
void *kobj_new(size_t size, kobj_type type, PWDF_OBJECT_ATTRIBUTES attrs, kobj *parent);

typedef struct kdriver {
    kobj hdr;
    WDF_DRIVER_CONFIG config;
    WCHAR registry_path[260];
} kdriver;

struct kqueue;
struct kiotarget;

typedef struct kdevice {
    kobj hdr;
    kdriver *driver;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_FILEOBJECT_CONFIG file_config;
    pthread_mutex_t passive_lock; /* queue callbacks, file clean-up and the plug-and-play callbacks, one at a time */
    struct kqueue *default_queue;
    struct kiotarget *lower_target;
    const KMDF_USB_BACKEND *usb;
    KMDF_PCI_BACKEND *pci;
    struct kinterrupt *interrupt;
    struct kreslist *resources;
    W32_DEVICE_SERVER *servers[4];
    int server_count;
    int idle_refs;
    struct kdevice *next; /* the host's list */
} kdevice;

typedef struct kqueue {
    kobj hdr;
    kdevice *device;
    WDF_IO_QUEUE_CONFIG config;
    pthread_mutex_t lock;
    pthread_cond_t cond; /* the state changed: for waits on in_callback, in_driver, head */
    pthread_cond_t work; /* the queue's thread: something may be for it to do */
    struct krequest *head, *tail;
    struct krequest *in_driver; /* delivered and not yet completed */
    int in_callback;
    int powered; /* delivering */
    int purge; /* the device is going: answer what arrives */
    int quit;
    pthread_t thread;
} kqueue;

typedef struct krequest {
    kobj hdr;
    /* a request from a device file */
    W32_DEVICE_REQUEST *w32;
    kqueue *queue;
    struct kfile *file;
    struct krequest *next;
    ULONG_PTR information;
    int completed;
    /* a request the driver sends */
    struct kiotarget *default_target;
    struct kiotarget *sent_to;
    KMDF_USB_TRANSFER transfer;
    WDFMEMORY memory;
    size_t offset, length;
    int is_read;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine;
    WDFCONTEXT routine_context;
    NTSTATUS status;
    int timed_out;
    ULONGLONG deadline; /* 0: none */
    struct krequest *sent_next;
    /* a synchronous send waits here */
    pthread_mutex_t sync_lock;
    pthread_cond_t sync_cond;
    int sync_done;
    WDF_USB_REQUEST_COMPLETION_PARAMS usb_params;
    WDF_REQUEST_COMPLETION_PARAMS params;
} krequest;

typedef struct kmemory {
    kobj hdr;
    void *buffer;
    size_t size;
    int owns;
} kmemory;

typedef struct kfile {
    kobj hdr;
    kdevice *device;
} kfile;

typedef struct kcontinuous_reader {
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    int configured;
    int running;
    krequest *reads[8];
    kmemory *buffers[8];
    int count;
} kcontinuous_reader;

/* An I/O target: a USB pipe, the USB target device or the lower target. */
typedef struct kiotarget {
    kobj hdr;
    kdevice *device;
    int is_pipe;
    UCHAR endpoint;
    WDF_USB_PIPE_TYPE pipe_type;
    USHORT max_packet;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int stopped;
    int outstanding;
    krequest *sent; /* list of requests in flight */
    kcontinuous_reader reader;
} kiotarget;

typedef struct kusbdevice {
    kiotarget target;
    struct kusbinterface *iface;
} kusbdevice;

typedef struct kusbinterface {
    kobj hdr;
    kusbdevice *usb;
    kiotarget *pipes[8];
    int pipe_count;
} kusbinterface;

/* The clock in 100 ns units, and the timer thread of request time-outs. */
ULONGLONG kmdf_now(void);
void kmdf_timer_arm(krequest *r);
void kmdf_timer_disarm(krequest *r);

/* Requests from device files. */
void kmdf_dispatch(void *context, W32_DEVICE_REQUEST *request);
void kmdf_queue_set_power(kqueue *q, int powered);
void kmdf_queue_purge(kqueue *q);
void kmdf_queue_shutdown(kqueue *q);

kiotarget *kmdf_target_new(kdevice *device, kobj *parent, size_t size);
NTSTATUS kmdf_send_sync(kiotarget *target, void *buffer, ULONG length, int is_read, LONGLONG timeout, ULONG *done);
/* The continuous reader of a pipe starts with its target and stops with it. */
void kmdf_reader_start(kiotarget *pipe);
BOOLEAN send_request_public(krequest *r, kiotarget *t);

/* PCI devices: the resource list handed to prepare hardware, and the
   interrupt's enable and disable around the working state. */
void kmdf_pci_attach(kdevice *d);
int kmdf_pci_slot_taken(ULONG bus, ULONG slot);
void kmdf_pci_detach(kdevice *d);
WDFCMRESLIST kmdf_pci_resources(kdevice *d);
void kmdf_interrupt_enable(kdevice *d);
void kmdf_interrupt_disable(kdevice *d);

#endif
