/* What the framework's USB target needs of a USB interface: its descriptors,
   its pipes, transfers and resets. A simulated interface (sim/usbif)
   implements it; the host attaches one to each device it adds. */
#ifndef KMDF_USB_BACKEND_H
#define KMDF_USB_BACKEND_H

#include <windows.h>
#include <ntstatus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One transfer in flight. The back end owns it from submit until it calls
   KmdfUsbTransferComplete, exactly once and never from inside submit. */
typedef struct KMDF_USB_TRANSFER {
    UCHAR endpoint; /* address; bit 7 set for IN */
    void *buffer;
    ULONG length; /* bytes to send, or room to receive */
    void *framework; /* the framework's own */
} KMDF_USB_TRANSFER;

void KmdfUsbTransferComplete(KMDF_USB_TRANSFER *transfer, NTSTATUS status, ULONG length);

typedef struct KMDF_USB_PIPE_DESC {
    UCHAR endpoint; /* address; bit 7 set for IN */
    UCHAR type; /* 2 bulk, 3 interrupt (the descriptor's transfer types) */
    USHORT max_packet;
} KMDF_USB_PIPE_DESC;

typedef struct KMDF_USB_BACKEND {
    void *context;
    USHORT vendor_id, product_id;
    BOOL high_speed;
    const KMDF_USB_PIPE_DESC *pipes;
    int pipe_count;
    /* The serial-number string: UTF-16 units into units (room for max), the
       count returned (more than max when it does not fit). */
    int (*serial)(void *context, USHORT *units, int max);
    NTSTATUS (*submit)(void *context, KMDF_USB_TRANSFER *transfer);
    /* Completes the transfer with STATUS_CANCELLED if it is still pending. */
    void (*cancel)(void *context, KMDF_USB_TRANSFER *transfer);
    NTSTATUS (*reset_pipe)(void *context, UCHAR endpoint);
    NTSTATUS (*reset_port)(void *context);
} KMDF_USB_BACKEND;

#ifdef __cplusplus
}
#endif

#endif
