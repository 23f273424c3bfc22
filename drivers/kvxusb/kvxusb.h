/* kvxusb: the driver of the KVX USB interfaces (one CAN channel each). */
#ifndef KVXUSB_H
#define KVXUSB_H

#include "wdf.h"
#include "wdfusb.h"

#include "kvx_events.h"
#include "kvx_ioctl.h"
#include "kvx_ring.h"
#include "kvxwin.h"

#define KVXU_POOL_TAG 0x5558564B /* "KVXU" */
#define KVX_READ_SLOTS 4
#define KVX_WRITE_SLOTS 5
#define KVX_READ_BUFFER_SIZE 512
#define KVX_WRITE_BUFFER_SIZE 79
#define KVX_TRANSFER_HEADER 4
#define KVX_MAX_DEVICES 1000
#define KVX_OLD_PRODUCT_ID 0x0888
#define KVX_CREDIT_RESERVE 30
#define KVX_CREDIT_AFTER_OPEN 40
#define KVX_READER_STOP_ROOM 50
#define KVX_READER_RESTART_ROOM 150

typedef struct KVX_READ_SLOT {
    WDFREQUEST read_request;
    WDFMEMORY read_buffer;
    UCHAR busy;
} KVX_READ_SLOT;

typedef struct KVX_WRITE_SLOT {
    KSEMAPHORE slot_semaphore;
    WDFMEMORY slot_memory;
    PUCHAR slot_buffer;
    WDFREQUEST slot_request;
    UCHAR slot_index;
} KVX_WRITE_SLOT;

typedef struct DEVICE_CONTEXT {
    WDFUSBDEVICE usb_device;
    WDFUSBINTERFACE usb_interface;
    WDFUSBPIPE bulk_in_pipe;
    WDFUSBPIPE bulk_out_pipe;
    WDFUSBPIPE interrupt_pipe;
    WDFFILEOBJECT opener_file;
    WDFWORKITEM restart_work_item;
    WDFWORKITEM recovery_work_item;
    WDFSPINLOCK reader_state_lock;
    KVX_WRITE_SLOT write_slots[KVX_WRITE_SLOTS];
    KVX_READ_SLOT read_slots[KVX_READ_SLOTS];
    WDFSPINLOCK read_slot_lock;
    WDFSPINLOCK write_slot_lock;
    signed char credit;
    LONG writes_in_flight;
    WDFSPINLOCK credit_lock;
    USHORT device_number;
    PKEVENT rx_event;
    PKEVENT tx_event;
    WDFSPINLOCK event_lock;
    UCHAR reader_state;
    LONG recovery_state;
    KVX_RING ring;
    WDFSPINLOCK ring_lock;
    /* Records of transfers that found the ring full, since the last loss
       record (under ring_lock); the stamp of the first of them. */
    ULONG lost_count;
    ULONG lost_sec, lost_nsec;
    UCHAR power_saving;
    UCHAR is_open; /* written atomically: the receive completions read it outside the passive lock */
    LONG product_id;
    WCHAR serial[8];
} DEVICE_CONTEXT, *PDEVICE_CONTEXT;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, GetDeviceContext)

/* reader_state */
enum { READER_RUNNING = 0, READER_NO_ROOM = 1, READER_STOPPING = 2, READER_STOPPED = 3 };
/* recovery_state */
enum { RECOVERY_IDLE = 0, RECOVERY_QUEUED = 1, RECOVERY_RUNNING = 2, RECOVERY_FORBIDDEN = 3 };

#define READER_STATE(ctx) __atomic_load_n(&(ctx)->reader_state, __ATOMIC_SEQ_CST)
#define SET_READER_STATE(ctx, v) __atomic_store_n(&(ctx)->reader_state, (UCHAR)(v), __ATOMIC_SEQ_CST)
#define RECOVERY_STATE(ctx) __atomic_load_n(&(ctx)->recovery_state, __ATOMIC_SEQ_CST)
/* Written under reader_state_lock, read without it by the recovery work item. */
#define SET_RECOVERY_STATE(ctx, v) __atomic_store_n(&(ctx)->recovery_state, (LONG)(v), __ATOMIC_SEQ_CST)

/* driver.c */
NTSTATUS UsbDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

/* receive.c */
NTSTATUS UsbStartReader(PDEVICE_CONTEXT ctx);
void UsbStopReader(PDEVICE_CONTEXT ctx);
void UsbReadComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context);
void UsbEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void UsbEvtRestartWorkItem(WDFWORKITEM WorkItem);
void UsbEvtRecoveryWorkItem(WDFWORKITEM WorkItem);
void UsbClearRing(PDEVICE_CONTEXT ctx);
ULONG UsbRingCount(PDEVICE_CONTEXT ctx);
/* Unpacks one bulk-in transfer of `length` received bytes into the ring. */
void UsbUnpackTransfer(PDEVICE_CONTEXT ctx, const UCHAR *transfer, size_t length);
NTSTATUS UsbCreateReadSlot(PDEVICE_CONTEXT ctx, KVX_READ_SLOT *slot);

/* send.c */
void UsbEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void UsbWriteComplete(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params,
                      WDFCONTEXT Context);
void UsbCreditReport(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred, WDFCONTEXT Context);
BOOLEAN UsbCreditReadersFailed(WDFUSBPIPE Pipe, NTSTATUS Status, USBD_STATUS UsbdStatus);
void UsbEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength, size_t InputBufferLength,
                           ULONG IoControlCode);
void UsbEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags);
NTSTATUS UsbSendResetSequence(PDEVICE_CONTEXT ctx);
void UsbSendDefaultInit(PDEVICE_CONTEXT ctx);
void UsbDropEvents(PDEVICE_CONTEXT ctx);
/* Closes the channel (close code and the opener's clean-up). */
void UsbCloseChannel(WDFDEVICE device, PDEVICE_CONTEXT ctx);

/* convert.c */
int UsbConvertInit(KVX_MSG *record);

#endif
