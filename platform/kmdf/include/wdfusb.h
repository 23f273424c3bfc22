/* The framework's USB target: device, interface and pipes, over the USB
   interface the host attached to the device (kmdf/usb_backend.h). */
#ifndef KMDF_WDFUSB_H
#define KMDF_WDFUSB_H

#include "wdf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives a driver the types and calls it needs to open a USB device and move data over its pipes.
   Control runs from WdfUsbTargetDeviceCreate, which yields a device handle, to
   WdfUsbTargetDeviceSelectConfig, which works on a parameter record holding an interface handle,
   and on to WdfUsbInterfaceGetConfiguredPipe, which turns that handle and an index into a pipe.
   Reads and writes then go through the pipe, either as formatted requests, as a synchronous write
   or through a continuous reader. The inline initialisers clear a record and store its size, so
   they must run before the caller sets fields of its own. */
WDF_DECLARE_HANDLE(WDFUSBDEVICE);
WDF_DECLARE_HANDLE(WDFUSBINTERFACE);
WDF_DECLARE_HANDLE(WDFUSBPIPE);

#define IOCTL_INTERNAL_USB_RESET_PORT 0x220007

#pragma pack(push, 1)
/* Packing to one byte rules out padding, so the record is 18 bytes (1+1+2+4+6+4) and its fields
   sit at the offsets of the standard USB device descriptor. Adding, reordering or widening a field
   would break that match. */
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    /* These four single bytes fill offsets 4 to 7, which puts idVendor at offset 8. */
    UCHAR bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
    USHORT idVendor, idProduct, bcdDevice;
    /* The three i-fields are string indexes, not text; such an index is what
       WdfUsbTargetDeviceQueryString takes as StringIndex. */
    UCHAR iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;
#pragma pack(pop)

/* Invalid is zero, so a record cleared by WDF_USB_PIPE_INFORMATION_INIT reads as invalid until a
   real type is stored. */
typedef enum {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt
} WDF_USB_PIPE_TYPE;

typedef struct _WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
} WDF_USB_PIPE_INFORMATION, *PWDF_USB_PIPE_INFORMATION;
/* Clears the whole record first and then sets Size; in the other order the memset would wipe the
   size again. */
static inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION i)
{
    memset(i, 0, sizeof *i);
    i->Size = sizeof *i;
}

/* The traits are separate bits to be tested with a mask: a Traits value of 5 means self-powered
   (1) and at high speed (4), without remote wake (2). */
#define WDF_USB_DEVICE_TRAIT_SELF_POWERED 0x00000001
#define WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE 0x00000002
#define WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED 0x00000004
typedef struct _WDF_USB_DEVICE_INFORMATION {
    ULONG Size;
    ULONG HcdPortCapabilities;
    ULONG Traits;
} WDF_USB_DEVICE_INFORMATION, *PWDF_USB_DEVICE_INFORMATION;
/* After this call Traits is 0, so no trait reads as present before the record is filled. */
static inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION i)
{
    memset(i, 0, sizeof *i);
    i->Size = sizeof *i;
}

/* Single interface is the one usable choice here; zero stays invalid so that a cleared record does
   not pass for a valid selection. */
typedef enum {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 4
} WDF_USB_TARGET_DEVICE_SELECT_CONFIG_TYPE;
typedef struct _WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WDF_USB_TARGET_DEVICE_SELECT_CONFIG_TYPE Type;
    /* Type tells which member of the union applies; SingleInterface is the only one. */
    union {
        struct {
            UCHAR NumberConfiguredPipes;
            WDFUSBINTERFACE ConfiguredUsbInterface;
        } SingleInterface;
    } Types;
} WDF_USB_DEVICE_SELECT_CONFIG_PARAMS, *PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS;
/* Sets Type as well as Size, and leaves the pipe count at 0 and the interface handle null. */
static inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS p)
{
    memset(p, 0, sizeof *p);
    p->Size = sizeof *p;
    p->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}

typedef void (*PFN_WDF_USB_READER_COMPLETION_ROUTINE)(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred,
                                                      WDFCONTEXT Context);
typedef BOOLEAN (*PFN_WDF_USB_READERS_FAILED)(WDFUSBPIPE Pipe, NTSTATUS Status, USBD_STATUS UsbdStatus);
/* The completion routine and its context travel together: the context stored here has the type of
   the routine's last parameter. */
typedef struct _WDF_USB_CONTINUOUS_READER_CONFIG {
    ULONG Size;
    size_t TransferLength;
    size_t HeaderLength;
    size_t TrailerLength;
    UCHAR NumPendingReads; /* 0: the framework's default */
    PWDF_OBJECT_ATTRIBUTES BufferAttributes;
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
    PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
} WDF_USB_CONTINUOUS_READER_CONFIG, *PWDF_USB_CONTINUOUS_READER_CONFIG;
/* Fills in only the callback, its context and the transfer length. The header and trailer lengths,
   the pending read count, the buffer attributes and the failure callback stay zero or null, so a
   caller that wants them must set them after this call, not before. */
static inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(PWDF_USB_CONTINUOUS_READER_CONFIG c,
                                                         PFN_WDF_USB_READER_COMPLETION_ROUTINE fn, WDFCONTEXT ctx,
                                                         size_t len)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->EvtUsbTargetPipeReadComplete = fn;
    c->EvtUsbTargetPipeReadCompleteContext = ctx;
    c->TransferLength = len;
}

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes, WDFUSBDEVICE *UsbDevice);
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice, PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params);
void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice, PUSB_DEVICE_DESCRIPTOR UsbDeviceDescriptor);
NTSTATUS WdfUsbTargetDeviceQueryString(WDFUSBDEVICE UsbDevice, WDFREQUEST Request,
                                       PWDF_REQUEST_SEND_OPTIONS RequestOptions, USHORT *String, USHORT *NumCharacters,
                                       UCHAR StringIndex, USHORT LangID);
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice, PWDF_USB_DEVICE_INFORMATION Information);
NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE UsbDevice);
BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface);
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                            PWDF_USB_PIPE_INFORMATION PipeInfo);
BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe);
BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe);
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe);
/* ReadOffset is an untyped pointer, so the compiler does not catch a wrong structure; the range
   type for it is WDFMEMORY_OFFSET, as it is for WriteOffset below. */
NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY ReadMemory,
                                              void *ReadOffset);
NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE Pipe, WDFREQUEST Request, WDFMEMORY WriteMemory,
                                               void *WriteOffset);
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor, PULONG BytesWritten);
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions);
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE Pipe, PWDF_USB_CONTINUOUS_READER_CONFIG Config);

/* A memory offset for the format calls: a range of the memory object. */
typedef struct _WDFMEMORY_OFFSET {
    /* The range is a start and a length, not a start and an end: offset 4 with length 8 covers
       bytes 4 to 11. */
    size_t BufferOffset;
    size_t BufferLength;
} WDFMEMORY_OFFSET, *PWDFMEMORY_OFFSET;

#ifdef __cplusplus
}
#endif

#endif /* KMDF_WDFUSB_H */
