/*
 * Inside kvxwin: the system-wide channel table, the per-process side of each
 * slot, and the back ends' operations.
 */
#ifndef KVX_INTERNAL_H
#define KVX_INTERNAL_H

#include <stdint.h>

#include <windows.h>

#include "kvx_frame.h"
#include "kvxwin.h"

/* Back-end kinds. */
enum { KVX_KIND_USB = 0, KVX_KIND_PCI = 1, KVX_KIND_GATEWAY = 2, KVX_KIND_VIRTUAL = 3, KVX_KIND_NONE = 4 };

#define KVX_INI_NAME "kvxconf.ini"

/* One slot of the table shared by every process. Only what means the same in
 * every process lives here; handles and operations stay in the opener's
 * process (kvx_local_slot). */
typedef struct kvx_shared_slot {
    uint32_t in_use; /* 1 while open */
    uint32_t kind; /* KVX_KIND_* */
    uint32_t owner_pid; /* the process that opened the slot */
    uint32_t reserved_by; /* a process between choosing the slot and marking it */
    KVX_INIT_PARAMS init;
    char ini_path[MAX_PATH];
    union {
        struct {
            uint8_t slot_nr, channel_nr, bus_nr;
        } pci;
        struct {
            uint16_t family;
            uint16_t port_be;
            uint32_t addr_be;
        } gateway;
        struct {
            uint8_t params_pending, state_pending;
            uint32_t last_tick;
        } virt;
    } be;
} kvx_shared_slot;

typedef struct kvx_shared_area {
    kvx_shared_slot slots[KVX_MAX_CHANNELS];
    uint8_t defaults_done; /* 0 when the area comes into being: defaults pending */
} kvx_shared_area;

typedef struct kvx_ops {
    int (*write)(int slot, const KVX_MSG *req);
    int (*read)(int slot, KVX_MSG *rec);
    int (*open_init)(int slot);
    int (*close)(int slot);
} kvx_ops;

/* The gateway's receive state, one per slot of this process. */
typedef struct kvx_gateway_rx {
    int refill;
    size_t count, pos;
    char buf[1500];
    kvx_frame_parser parser;
} kvx_gateway_rx;

/* The part of a slot that is valid only in the process that opened it. */
typedef struct kvx_local_slot {
    int open;
    const kvx_ops *ops;
    HANDLE device;
    HANDLE rx_event, tx_event;
    char *section;
    int socket_fd;
    kvx_gateway_rx rx;
} kvx_local_slot;

/* The shared area, mapped on first use; NULL when it cannot be mapped. */
kvx_shared_area *kvx_area(void);
/* The system-wide lock around slot allocation (survives a holder killed inside). */
void kvx_lock(void);
void kvx_unlock(void);

extern kvx_local_slot kvx_local[KVX_MAX_CHANNELS];

/* The slot of h when h is open in this process, else NULL. */
kvx_shared_slot *kvx_active(int h);
/* A call's use of channel h, checked and taken in one step: the slot when h
 * is open in this process and no close of it has begun, else NULL. A close
 * waits until every use has ended (kvx_leave after each non-NULL enter), so
 * that nothing of the slot goes while a call works on it. */
kvx_shared_slot *kvx_enter(int h);
void kvx_leave(int h);
/* 1 once a close of h waits for its uses to end: a long wait gives up. */
int kvx_closing(int h);
uint32_t kvx_own_pid(void);
/* 1 when KVX_InitLibrary handed over this process's id; clears the hand-over. */
int kvx_take_pending_pid(void);

/* Back-end opens: read their keys of the section, open the device or the
 * connection, install the operations; return the slot index or a code. */
int kvx_usb_open(const char *section, int slot);
int kvx_pci_open(const char *section, int slot);
int kvx_gateway_open(const char *section, int slot);
int kvx_virtual_open(const char *section, int slot);

/* Gateway: KVX_WaitForEvent on the socket. */
int kvx_gateway_wait(int slot, int milliseconds, unsigned mode);
/* Simulated bus: milliseconds until the next frame is due; 0 when a reply or
 * a frame can be read now. */
DWORD kvx_virtual_due_in(int slot);

#endif
