/*
 * The kernel-mode driver framework, as far as our drivers use it, running in
 * user mode inside a driver host process (see docs/kvxusb.md). Names, types and
 * calling forms are the framework's; handles are opaque pointers.
 *
 * Execution levels are not enforced: "passive level" is the queue's thread,
 * the work-item thread and the host's plug-and-play thread; "dispatch level"
 * is the completion threads of the simulated hardware.
 */
#ifndef KMDF_WDF_H
#define KMDF_WDF_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <windows.h>
#include <ntstatus.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef STATUS_TIMEOUT
/* Positive, so NT_SUCCESS accepts it: code that waits with a time limit must compare with this
   value explicitly. */
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#endif
#ifndef STATUS_DEVICE_CONFIGURATION_ERROR
#define STATUS_DEVICE_CONFIGURATION_ERROR ((NTSTATUS)0xC0000182L)
#endif
/* The suffix keeps these four names apart from the plain ones, so they need no #ifndef guard. */
#define STATUS_OBJECT_TYPE_MISMATCH_KMDF ((NTSTATUS)0xC0000024L)
#define STATUS_INVALID_BUFFER_SIZE_KMDF ((NTSTATUS)0xC0000206L)
#define STATUS_KEY_DELETED_KMDF ((NTSTATUS)0xC000017CL)
#define STATUS_OBJECT_NAME_INVALID_KMDF ((NTSTATUS)0xC0000033L)
#ifndef STATUS_OBJECT_NAME_EXISTS
/* An informational status: 0x40000000 is positive as a signed 32-bit number, so NT_SUCCESS treats
   it as success. */
#define STATUS_OBJECT_NAME_EXISTS ((NTSTATUS)0x40000000L)
#endif
#ifndef NT_SUCCESS
/* Only the sign counts. 0xC0000182 becomes negative and fails; 0x00000102 and 0x40000000 stay
   positive and pass. */
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
#endif

#define _In_
#define _Out_
#define _Inout_
#define IN
#define OUT
/* Expands to the return type and the name only, so the parameter list has to follow at the place
   of use. */
#define EVT_WDF_DRIVER_DEVICE_ADD(n) NTSTATUS n
/* Does nothing and checks no execution level; it remains a statement that takes its semicolon. */
#define PAGED_CODE() ((void)0)

typedef UCHAR KIRQL;
typedef ULONG ACCESS_MASK;
typedef CHAR CCHAR;
typedef void *PDEVICE_OBJECT;
/* The usual 16-byte GUID layout (4 + 2 + 2 + 8) under a name of its own. */
typedef struct _GUID_KMDF {
    ULONG Data1;
    USHORT Data2, Data3;
    UCHAR Data4[8];
} KMDF_GUID;
typedef const KMDF_GUID *LPCGUID_KMDF;

/* Both lengths count bytes, so divide by sizeof(WCHAR) for characters. Being USHORT, they limit a
   string to 65535 bytes. Use Length to find the end and do not count on a terminator. */
typedef struct _UNICODE_STRING {
    USHORT Length; /* bytes, without terminator */
    USHORT MaximumLength; /* bytes */
    WCHAR *Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

/* For a literal of three characters Length is 3 * sizeof(WCHAR) and MaximumLength 4 *
   sizeof(WCHAR), with the terminator. _str must be a literal or an array, because sizeof a pointer
   would give the wrong lengths. The cast drops const, but the text must still not be written
   through Buffer. */
#define DECLARE_CONST_UNICODE_STRING(_var, _str)                                                                       \
    const UNICODE_STRING _var = {sizeof(_str) - sizeof(WCHAR), sizeof(_str), (WCHAR *)(_str)}
void RtlInitUnicodeString(PUNICODE_STRING dest, const WCHAR *source);

typedef struct _DRIVER_OBJECT {
    PUNICODE_STRING RegistryPath;
    void *reserved;
} DRIVER_OBJECT, *PDRIVER_OBJECT;
/* The form of the driver's entry routine, which the host passes to KmdfHostLoadDriver. */
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

/* ------------------------------------------------------------------ handles */
#define WDF_DECLARE_HANDLE(n) typedef struct n##__ *n
/* Each handle is a pointer to a struct type of its own that is never defined, so the compiler
   notices a queue passed where a device is expected. Passing a specific handle as a WDFOBJECT
   takes a cast. */
WDF_DECLARE_HANDLE(WDFOBJECT);
WDF_DECLARE_HANDLE(WDFDRIVER);
WDF_DECLARE_HANDLE(WDFDEVICE);
WDF_DECLARE_HANDLE(WDFQUEUE);
WDF_DECLARE_HANDLE(WDFREQUEST);
WDF_DECLARE_HANDLE(WDFMEMORY);
WDF_DECLARE_HANDLE(WDFSPINLOCK);
WDF_DECLARE_HANDLE(WDFWORKITEM);
WDF_DECLARE_HANDLE(WDFFILEOBJECT);
WDF_DECLARE_HANDLE(WDFIOTARGET);
WDF_DECLARE_HANDLE(WDFKEY);
WDF_DECLARE_HANDLE(WDFCMRESLIST);
WDF_DECLARE_HANDLE(WDFINTERRUPT);
WDF_DECLARE_HANDLE(WDFDPC);
/* Left incomplete, so a driver can only hand the pointer on to the WdfDeviceInit calls and
   WdfDeviceCreate. */
typedef struct WDFDEVICE_INIT WDFDEVICE_INIT, *PWDFDEVICE_INIT;

/* Zero means WdfFalse, not "default". Clearing a structure therefore switches its tri-state fields
   off, which is why the INIT functions below set WdfUseDefault by hand. */
typedef enum { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 } WDF_TRI_STATE;

/* ------------------------------------------------------------------ objects */
typedef void (*PFN_WDF_OBJECT_CONTEXT_CLEANUP)(WDFOBJECT Object);
typedef void (*PFN_WDF_OBJECT_CONTEXT_DESTROY)(WDFOBJECT Object);

/* Describes one context type for the framework. The macro below fills it in as a static object, so
   each source file that uses the macro has its own copy at its own address. */
typedef struct _WDF_OBJECT_CONTEXT_TYPE_INFO {
    ULONG Size;
    const char *ContextName;
    size_t ContextSize;
} WDF_OBJECT_CONTEXT_TYPE_INFO;

/* Starts at 1, as does the synchronisation scope below: a cleared structure holds no valid value
   until its INIT function has run. */
typedef enum {
    WdfExecutionLevelInheritFromParent = 1,
    WdfExecutionLevelPassive,
    WdfExecutionLevelDispatch
} WDF_EXECUTION_LEVEL;
typedef enum {
    WdfSynchronizationScopeInheritFromParent = 1,
    WdfSynchronizationScopeDevice,
    WdfSynchronizationScopeQueue,
    WdfSynchronizationScopeNone
} WDF_SYNCHRONIZATION_SCOPE;

/* Prepare it with WDF_OBJECT_ATTRIBUTES_INIT, or with the context-type form, before setting any
   field. */
typedef struct _WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    size_t ContextSizeOverride;
    const WDF_OBJECT_CONTEXT_TYPE_INFO *ContextTypeInfo;
} WDF_OBJECT_ATTRIBUTES, *PWDF_OBJECT_ATTRIBUTES;

#define WDF_NO_OBJECT_ATTRIBUTES NULL
#define WDF_NO_HANDLE NULL
#define WDF_NO_SEND_OPTIONS NULL

/* Clears everything first, so fields set before the call are lost. Callbacks, parent and context
   type are left NULL for the caller to fill in. */
static inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES a)
{
    memset(a, 0, sizeof *a);
    a->Size = sizeof *a;
    a->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    a->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

/* Use at file scope, once for each type in a source file. With _type FOO and _fn GetFoo it defines
   _WDF_FOO_TYPE_INFO and GetFoo(h), which returns a FOO pointer. The accessor takes void *, so
   every handle type fits without a cast and the compiler cannot notice a handle of the wrong kind. */
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_type, _fn)                                                                 \
    static const WDF_OBJECT_CONTEXT_TYPE_INFO _WDF_##_type##_TYPE_INFO = {sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO),        \
                                                                          #_type, sizeof(_type)};                      \
    static inline _type *_fn(void *h)                                                                                  \
    {                                                                                                                  \
        return (_type *)WdfObjectGetTypedContextWorker((WDFOBJECT)h, &_WDF_##_type##_TYPE_INFO);                       \
    }
/* The name is built by pasting, so _type must be a single identifier already declared with the
   macro above in the same source file. */
#define WDF_GET_CONTEXT_TYPE_INFO(_type) (&_WDF_##_type##_TYPE_INFO)
/* The order matters: the INIT call clears ContextTypeInfo, so the type is stored after it. _a is
   evaluated twice and should have no side effects. */
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(_a, _type)                                                             \
    (WDF_OBJECT_ATTRIBUTES_INIT(_a), (_a)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(_type))

void *WdfObjectGetTypedContextWorker(WDFOBJECT Handle, const WDF_OBJECT_CONTEXT_TYPE_INFO *TypeInfo);
void WdfObjectDelete(WDFOBJECT Object);

/* ------------------------------------------------------------------ driver */
typedef NTSTATUS (*PFN_WDF_DRIVER_DEVICE_ADD)(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit);
typedef void (*PFN_WDF_DRIVER_UNLOAD)(WDFDRIVER Driver);

typedef struct _WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
} WDF_DRIVER_CONFIG, *PWDF_DRIVER_CONFIG;

/* Takes only the device-add callback. An unload callback, flags or a pool tag are set afterwards,
   since this call clears them. */
static inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG c, PFN_WDF_DRIVER_DEVICE_ADD add)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->EvtDriverDeviceAdd = add;
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath,
                         PWDF_OBJECT_ATTRIBUTES DriverAttributes, PWDF_DRIVER_CONFIG DriverConfig, WDFDRIVER *Driver);
WDFDRIVER WdfGetDriver(void);
PWSTR WdfDriverGetRegistryPath(WDFDRIVER Driver);

/* ------------------------------------------------------------------ device */
typedef enum {
    WdfPowerDeviceInvalid = 0,
    WdfPowerDeviceD0,
    WdfPowerDeviceD1,
    WdfPowerDeviceD2,
    WdfPowerDeviceD3,
    WdfPowerDeviceD3Final,
    WdfPowerDevicePrepareForHibernation,
    WdfPowerDeviceMaximum
} WDF_POWER_DEVICE_STATE;

/* On a new device the previous state is WdfPowerDeviceD3Final; after KmdfHostPowerDown and
   KmdfHostPowerUp the device comes back from D3. A driver can use this to tell first-time set-up
   from a resume. */
typedef NTSTATUS (*PFN_WDF_DEVICE_D0_ENTRY)(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState);
typedef NTSTATUS (*PFN_WDF_DEVICE_D0_EXIT)(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState);
typedef NTSTATUS (*PFN_WDF_DEVICE_D0_EXIT_PRE_INTERRUPTS_DISABLED)(WDFDEVICE Device,
                                                                   WDF_POWER_DEVICE_STATE TargetState);
/* For a PCI card the lists carry its memory ranges and its interrupt. Walk them with
   WdfCmResourceListGetCount and WdfCmResourceListGetDescriptor. */
typedef NTSTATUS (*PFN_WDF_DEVICE_PREPARE_HARDWARE)(WDFDEVICE Device, WDFCMRESLIST Raw, WDFCMRESLIST Translated);
typedef NTSTATUS (*PFN_WDF_DEVICE_RELEASE_HARDWARE)(WDFDEVICE Device, WDFCMRESLIST Translated);
/* Returns nothing, because the hardware is already gone and the removal cannot be refused. Leaving
   the working state and releasing the hardware follow it. */
typedef void (*PFN_WDF_DEVICE_SURPRISE_REMOVAL)(WDFDEVICE Device);

typedef struct _WDF_PNPPOWER_EVENT_CALLBACKS {
    ULONG Size;
    PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
    PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
    PFN_WDF_DEVICE_D0_EXIT_PRE_INTERRUPTS_DISABLED EvtDeviceD0ExitPreInterruptsDisabled;
    PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
    PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
    PFN_WDF_DEVICE_SURPRISE_REMOVAL EvtDeviceSurpriseRemoval;
} WDF_PNPPOWER_EVENT_CALLBACKS, *PWDF_PNPPOWER_EVENT_CALLBACKS;

/* Leaves every callback NULL; a driver then sets the ones it implements. */
static inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(PWDF_PNPPOWER_EVENT_CALLBACKS c)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
}

typedef enum {
    WdfDeviceIoUndefined = 0,
    WdfDeviceIoNeither,
    WdfDeviceIoBuffered,
    WdfDeviceIoDirect
} WDF_DEVICE_IO_TYPE;

typedef void (*PFN_WDF_FILE_CLEANUP)(WDFFILEOBJECT FileObject);
typedef void (*PFN_WDF_FILE_CLOSE)(WDFFILEOBJECT FileObject);
/* Create carries a request, which the driver has to complete for the open to finish. Clean-up and
   close carry none and cannot report a failure. */
typedef void (*PFN_WDF_DEVICE_FILE_CREATE)(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject);

typedef struct _WDF_FILEOBJECT_CONFIG {
    ULONG Size;
    PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
    PFN_WDF_FILE_CLOSE EvtFileClose;
    PFN_WDF_FILE_CLEANUP EvtFileCleanup;
    WDF_TRI_STATE AutoForwardCleanupClose;
    int FileObjectClass;
} WDF_FILEOBJECT_CONFIG, *PWDF_FILEOBJECT_CONFIG;

/* A value for FileObjectClass, which the INIT function below leaves at 0. */
#define WdfFileObjectNotRequired 2
/* Close comes before clean-up in the arguments. Both callbacks have the same signature, so the
   compiler does not notice when they are swapped. */
static inline void WDF_FILEOBJECT_CONFIG_INIT(PWDF_FILEOBJECT_CONFIG c, PFN_WDF_DEVICE_FILE_CREATE create,
                                              PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->EvtDeviceFileCreate = create;
    c->EvtFileClose = close;
    c->EvtFileCleanup = cleanup;
    c->AutoForwardCleanupClose = WdfUseDefault;
}

/* This and the two setters below work on the DeviceInit structure, so they belong before
   WdfDeviceCreate. */
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT DeviceInit, PWDF_PNPPOWER_EVENT_CALLBACKS Callbacks);
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT DeviceInit, WDF_DEVICE_IO_TYPE IoType);
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT DeviceInit, PWDF_FILEOBJECT_CONFIG Config,
                                      PWDF_OBJECT_ATTRIBUTES FileObjectAttributes);
/* Takes the address of the caller's pointer so that the framework can take the structure over.
   After success, go on with the device handle and leave DeviceInit alone. */
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT *DeviceInit, PWDF_OBJECT_ATTRIBUTES DeviceAttributes, WDFDEVICE *Device);
WDFDRIVER WdfDeviceGetDriver(WDFDEVICE Device);
WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE Device);
NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE Device, PCUNICODE_STRING SymbolicLinkName);
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE Device, const KMDF_GUID *InterfaceClassGUID,
                                        PCUNICODE_STRING ReferenceString);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT FileObject);

typedef struct _WDF_DEVICE_PNP_CAPABILITIES {
    ULONG Size;
    WDF_TRI_STATE LockSupported, EjectSupported, Removable, DockDevice, UniqueID, SilentInstall, SurpriseRemovalOK,
        HardwareDisabled, NoDisplayInUI;
    ULONG Address, UINumber;
} WDF_DEVICE_PNP_CAPABILITIES, *PWDF_DEVICE_PNP_CAPABILITIES;

/* The nine tri-state fields are set explicitly because zero would mean WdfFalse. Address and
   UINumber become 0xFFFFFFFF for "not given", as 0 is a possible number. */
static inline void WDF_DEVICE_PNP_CAPABILITIES_INIT(PWDF_DEVICE_PNP_CAPABILITIES c)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->LockSupported = c->EjectSupported = c->Removable = c->DockDevice = c->UniqueID = c->SilentInstall =
        c->SurpriseRemovalOK = c->HardwareDisabled = c->NoDisplayInUI = WdfUseDefault;
    c->Address = c->UINumber = (ULONG)-1;
}
void WdfDeviceSetPnpCapabilities(WDFDEVICE Device, PWDF_DEVICE_PNP_CAPABILITIES PnpCapabilities);

typedef enum {
    IdleCannotWakeFromS0 = 1,
    IdleCanWakeFromS0,
    IdleUsbSelectiveSuspend
} WDF_POWER_POLICY_S0_IDLE_CAPABILITIES;
typedef enum { IdleTimeoutDefaultValue = 0 } WDF_IDLE_TIMEOUT_DEFAULT;
typedef struct _WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
    ULONG Size;
    WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
    WDF_POWER_DEVICE_STATE DxState;
    ULONG IdleTimeout;
    WDF_TRI_STATE UserControlOfIdleSettings;
    WDF_TRI_STATE Enabled;
} WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, *PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS;

/* DxState is set to D3 because a cleared field would read as WdfPowerDeviceInvalid. The idle
   capability has no zero value either, so the caller must supply it. */
static inline void WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS s,
                                                              WDF_POWER_POLICY_S0_IDLE_CAPABILITIES caps)
{
    memset(s, 0, sizeof *s);
    s->Size = sizeof *s;
    s->IdleCaps = caps;
    s->DxState = WdfPowerDeviceD3;
    s->IdleTimeout = IdleTimeoutDefaultValue;
    s->UserControlOfIdleSettings = WdfUseDefault;
    s->Enabled = WdfUseDefault;
}
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE Device, PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS Settings);
/* Each successful call takes a reference that WdfDeviceResumeIdle must give back, on error paths
   too. KmdfHostIdleReferences shows how many are still out, which lets a test find a missing
   resume. */
NTSTATUS WdfDeviceStopIdle(WDFDEVICE Device, BOOLEAN WaitForD0);
void WdfDeviceResumeIdle(WDFDEVICE Device);

/* ------------------------------------------------------------------ queue and requests */
typedef enum {
    WdfIoQueueDispatchInvalid = 0,
    WdfIoQueueDispatchSequential,
    WdfIoQueueDispatchParallel,
    WdfIoQueueDispatchManual
} WDF_IO_QUEUE_DISPATCH_TYPE;

/* These are bits, and the cancelable bit can come together with an action: 0x10000001 is suspend
   for a cancelable request. Test with & and not with ==. */
#define WdfRequestStopActionSuspend 0x01
#define WdfRequestStopActionPurge 0x02
#define WdfRequestStopRequestCancelable 0x10000000

typedef void (*PFN_WDF_IO_QUEUE_IO_READ)(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
typedef void (*PFN_WDF_IO_QUEUE_IO_WRITE)(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
/* The output length comes before the input length. Both are size_t, so the compiler does not
   notice when they are mixed up. */
typedef void (*PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL)(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                                   size_t InputBufferLength, ULONG IoControlCode);
typedef void (*PFN_WDF_IO_QUEUE_IO_STOP)(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags);

typedef struct _WDF_IO_QUEUE_CONFIG {
    ULONG Size;
    WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
    WDF_TRI_STATE PowerManaged;
    BOOLEAN AllowZeroLengthRequests;
    BOOLEAN DefaultQueue;
    PFN_WDF_IO_QUEUE_IO_READ EvtIoRead;
    PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite;
    PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
    PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop;
} WDF_IO_QUEUE_CONFIG, *PWDF_IO_QUEUE_CONFIG;

/* Sets DefaultQueue, and leaves AllowZeroLengthRequests FALSE and all handlers NULL. Assign the
   handlers after this call and before WdfIoQueueCreate. */
static inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(PWDF_IO_QUEUE_CONFIG c, WDF_IO_QUEUE_DISPATCH_TYPE t)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->DispatchType = t;
    c->PowerManaged = WdfUseDefault;
    c->DefaultQueue = TRUE;
}
NTSTATUS WdfIoQueueCreate(WDFDEVICE Device, PWDF_IO_QUEUE_CONFIG Config, PWDF_OBJECT_ATTRIBUTES QueueAttributes,
                          WDFQUEUE *Queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE Queue);

/* The values have gaps (0, 2, 3, 4, then 0xE), so they do not suit as indexes into a compact
   table. */
typedef enum {
    WdfRequestTypeCreate = 0x0,
    WdfRequestTypeClose = 0x2,
    WdfRequestTypeRead = 0x3,
    WdfRequestTypeWrite = 0x4,
    WdfRequestTypeDeviceControl = 0xE,
    WdfRequestTypeDeviceControlInternal = 0xF,
    WdfRequestTypeUsb = 0x40,
    WdfRequestTypeOther = 0x41
} WDF_REQUEST_TYPE;

typedef struct _IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef enum {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypePipeWrite,
    WdfUsbRequestTypePipeRead
} WDF_USB_REQUEST_TYPE;
/* A number space apart from NTSTATUS: the same value can mean something else there, so compare a
   USBD_STATUS only with the USBD_ names. */
typedef LONG USBD_STATUS;
#define USBD_STATUS_SUCCESS ((USBD_STATUS)0)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)

/* Type says which union member applies: PipeWrite for WdfUsbRequestTypePipeWrite, PipeRead for
   WdfUsbRequestTypePipeRead. */
typedef struct _WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
    union {
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeWrite;
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeRead;
    } Parameters;
} WDF_USB_REQUEST_COMPLETION_PARAMS, *PWDF_USB_REQUEST_COMPLETION_PARAMS;

/* IoStatus holds the overall result. Parameters.Usb.Completion is meant for requests whose Type is
   WdfRequestTypeUsb, so check Type before following the pointer. */
typedef struct _WDF_REQUEST_COMPLETION_PARAMS {
    ULONG Size;
    WDF_REQUEST_TYPE Type;
    IO_STATUS_BLOCK IoStatus;
    union {
        struct {
            PWDF_USB_REQUEST_COMPLETION_PARAMS Completion;
        } Usb;
    } Parameters;
} WDF_REQUEST_COMPLETION_PARAMS, *PWDF_REQUEST_COMPLETION_PARAMS;

typedef void *WDFCONTEXT;
/* Can run on a completion thread of the simulated hardware, at the same time as queue callbacks.
   State shared with them needs a lock, and the routine should not block. Context is the pointer
   given to WdfRequestSetCompletionRoutine. */
typedef void (*PFN_WDF_REQUEST_COMPLETION_ROUTINE)(WDFREQUEST Request, WDFIOTARGET Target,
                                                   PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context);

typedef struct _WDF_REQUEST_REUSE_PARAMS {
    ULONG Size;
    ULONG Flags;
    NTSTATUS Status;
    void *NewIrp;
} WDF_REQUEST_REUSE_PARAMS, *PWDF_REQUEST_REUSE_PARAMS;
#define WDF_REQUEST_REUSE_NO_FLAGS 0
/* Status is the status the request starts its next use with. NewIrp stays NULL. */
static inline void WDF_REQUEST_REUSE_PARAMS_INIT(PWDF_REQUEST_REUSE_PARAMS p, ULONG flags, NTSTATUS status)
{
    memset(p, 0, sizeof *p);
    p->Size = sizeof *p;
    p->Flags = flags;
    p->Status = status;
}

#define WDF_REQUEST_SEND_OPTION_TIMEOUT 0x00000001
#define WDF_REQUEST_SEND_OPTION_SYNCHRONOUS 0x00000002
typedef struct _WDF_REQUEST_SEND_OPTIONS {
    ULONG Size;
    ULONG Flags;
    LONGLONG Timeout;
} WDF_REQUEST_SEND_OPTIONS, *PWDF_REQUEST_SEND_OPTIONS;
/* Call this first: it clears Timeout and overwrites Flags. */
static inline void WDF_REQUEST_SEND_OPTIONS_INIT(PWDF_REQUEST_SEND_OPTIONS o, ULONG flags)
{
    memset(o, 0, sizeof *o);
    o->Size = sizeof *o;
    o->Flags = flags;
}
/* Relative times in 100 ns units are negative. */
#define WDF_REL_TIMEOUT_IN_MS(ms) ((LONGLONG)(ms) * -10000)
/* Adds the flag with |=, so a synchronous send stays synchronous: 2 becomes 3.
   WDF_REL_TIMEOUT_IN_MS(500) gives -5000000, that is 500 ms from now. */
static inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(PWDF_REQUEST_SEND_OPTIONS o, LONGLONG t)
{
    o->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
    o->Timeout = t;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget, WDFREQUEST *Request);
/* Check the result before sending again. KmdfHostFailRequestReuse makes this call fail on purpose,
   so that a driver's error path can be tested. */
NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams);
/* Reserves the timer in advance, so that a later send with a time-out does not have to allocate
   one. */
NTSTATUS WdfRequestAllocateTimer(WDFREQUEST Request);
void WdfRequestSetCompletionRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                    WDFCONTEXT Context);
/* FALSE means that the request was not sent: its completion routine will not run, and
   WdfRequestGetStatus gives the reason. The caller must then do the clean-up that the routine
   would have done. */
BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_SEND_OPTIONS Options);
NTSTATUS WdfRequestGetStatus(WDFREQUEST Request);
/* Completing gives the request back to the framework. Do it once, and use neither the handle nor
   its buffers afterwards. */
void WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status);
void WdfRequestCompleteWithInformation(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information);
/* Must come before WdfRequestComplete; WdfRequestCompleteWithInformation does both in one call. */
void WdfRequestSetInformation(WDFREQUEST Request, ULONG_PTR Information);
NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST Request, WDFMEMORY *Memory);
NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST Request, WDFMEMORY *Memory);
/* Fails when the buffer is shorter than the minimum. Pass the size of the structure you expect and
   check the status before casting *Buffer. */
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST Request, size_t MinimumRequiredLength, PVOID *Buffer, size_t *Length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST Request, size_t MinimumRequiredSize, PVOID *Buffer, size_t *Length);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST Request);

/* ------------------------------------------------------------------ memory */
typedef enum { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;
/* Gives both the handle and the address of its buffer. The buffer belongs to the memory object and
   goes with it, so it is not freed separately. */
NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES Attributes, POOL_TYPE PoolType, ULONG PoolTag, size_t BufferSize,
                         WDFMEMORY *Memory, PVOID *Buffer);
PVOID WdfMemoryGetBuffer(WDFMEMORY Memory, size_t *BufferSize);

typedef enum {
    WdfMemoryDescriptorTypeInvalid = 0,
    WdfMemoryDescriptorTypeBuffer,
    WdfMemoryDescriptorTypeMdl,
    WdfMemoryDescriptorTypeHandle
} WDF_MEMORY_DESCRIPTOR_TYPE;
typedef struct _WDF_MEMORY_DESCRIPTOR {
    WDF_MEMORY_DESCRIPTOR_TYPE Type;
    union {
        struct {
            PVOID Buffer;
            ULONG Length;
        } BufferType;
    } u;
} WDF_MEMORY_DESCRIPTOR, *PWDF_MEMORY_DESCRIPTOR;
/* Stores the address, not the bytes: the buffer must stay valid until the call that uses the
   descriptor has returned. */
static inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(PWDF_MEMORY_DESCRIPTOR d, PVOID buffer, ULONG length)
{
    memset(d, 0, sizeof *d);
    d->Type = WdfMemoryDescriptorTypeBuffer;
    d->u.BufferType.Buffer = buffer;
    d->u.BufferType.Length = length;
}

/* ------------------------------------------------------------------ spin locks, work items */
NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES SpinLockAttributes, WDFSPINLOCK *SpinLock);
/* Pair it with WdfSpinLockRelease on every way out of the function, early returns included. */
void WdfSpinLockAcquire(WDFSPINLOCK SpinLock);
void WdfSpinLockRelease(WDFSPINLOCK SpinLock);

typedef void (*PFN_WDF_WORKITEM)(WDFWORKITEM WorkItem);
typedef struct _WDF_WORKITEM_CONFIG {
    ULONG Size;
    PFN_WDF_WORKITEM EvtWorkItemFunc;
    BOOLEAN AutomaticSerialization;
} WDF_WORKITEM_CONFIG, *PWDF_WORKITEM_CONFIG;
/* Turns automatic serialisation on, which a cleared structure would have off. Set it to FALSE
   after this call for an item that must not be serialised with the device's other callbacks. */
static inline void WDF_WORKITEM_CONFIG_INIT(PWDF_WORKITEM_CONFIG c, PFN_WDF_WORKITEM fn)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->EvtWorkItemFunc = fn;
    c->AutomaticSerialization = TRUE;
}
NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFWORKITEM *WorkItem);
void WdfWorkItemEnqueue(WDFWORKITEM WorkItem);
/* Waits for the item to finish, so calling it from the item's own callback would wait for itself.
   A lock the callback needs must not be held here. */
void WdfWorkItemFlush(WDFWORKITEM WorkItem);
/* The callback receives only the work item; the parent set in the attributes at creation is its
   way back to the device and its context. */
WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM WorkItem);

/* ------------------------------------------------------------------ I/O targets */
typedef enum {
    WdfIoTargetActionInvalid = 0,
    WdfIoTargetCancelSentIo,
    WdfIoTargetWaitForSentIoToComplete,
    WdfIoTargetLeaveSentIoPending
} WDF_IO_TARGET_SENT_IO_ACTION;
NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget);
/* Action decides what becomes of requests already sent. With WdfIoTargetLeaveSentIoPending they
   may still complete after the return, so their buffers must stay valid. */
void WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action);
WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET IoTarget);
/* Blocks until the request ends, so it does not belong in a completion routine. A time-out in
   RequestOptions bounds the wait. */
NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET IoTarget, WDFREQUEST Request, ULONG IoctlCode,
                                                   PWDF_MEMORY_DESCRIPTOR InputBuffer,
                                                   PWDF_MEMORY_DESCRIPTOR OutputBuffer,
                                                   PWDF_REQUEST_SEND_OPTIONS RequestOptions, PULONG_PTR BytesReturned);

/* ------------------------------------------------------------------ registry */
#define REG_OPTION_NON_VOLATILE_KMDF 0
/* A key opened or created here is given back with WdfRegistryClose once its values have been read
   or written. */
NTSTATUS WdfRegistryOpenKey(WDFKEY ParentKey, PCUNICODE_STRING KeyName, ACCESS_MASK DesiredAccess,
                            PWDF_OBJECT_ATTRIBUTES KeyAttributes, WDFKEY *Key);
NTSTATUS WdfRegistryCreateKey(WDFKEY ParentKey, PCUNICODE_STRING KeyName, ACCESS_MASK DesiredAccess,
                              ULONG CreateOptions, PULONG CreateDisposition, PWDF_OBJECT_ATTRIBUTES KeyAttributes,
                              WDFKEY *Key);
NTSTATUS WdfRegistryRemoveKey(WDFKEY Key);
NTSTATUS WdfRegistryAssignULong(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG Value);
/* The value may be absent, so check the status before using *Value and fall back to a default
   otherwise. */
NTSTATUS WdfRegistryQueryULong(WDFKEY Key, PCUNICODE_STRING ValueName, PULONG Value);
NTSTATUS WdfRegistryRemoveValue(WDFKEY Key, PCUNICODE_STRING ValueName);
void WdfRegistryClose(WDFKEY Key);

/* ------------------------------------------------------------------ kernel calls */
typedef struct _DISPATCHER_HEADER {
    /* The header is the first member of both KSEMAPHORE and KEVENT, so a PVOID to either can be
       read as a header to find its kind. Keep it first in both. */
    int Type;
} DISPATCHER_HEADER;
typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Count;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;
/* For a user program's event the pointer comes from ObReferenceObjectByHandle and is given back
   with ObDereferenceObject. */
typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
    HANDLE Object;
} KEVENT, *PKEVENT, *PRKEVENT;
typedef enum { Executive = 0 } KWAIT_REASON;
typedef enum { KernelMode = 0, UserMode = 1 } KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef struct _OBJECT_TYPE *POBJECT_TYPE;
extern POBJECT_TYPE *ExEventObjectType;
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;
#define IO_NO_INCREMENT 0

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
/* Only a snapshot: another thread may change the count before the caller acts on it. */
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);
/* Adjustment is added to the count, and the return value is the count before that. */
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
/* Timeout is in 100 ns units: negative is relative, so 10 ms is -100000. Zero checks without
   waiting, and a NULL pointer waits without limit. An expired wait returns STATUS_TIMEOUT, which
   NT_SUCCESS accepts. */
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeReadStateEvent(PRKEVENT Event); /* non-zero while signalled; the state is left as it is */
/* The event handles of user programs are the Win32 stand-in's, which mean
   the same object in every process; referencing one holds it for the host. */
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID *Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
/* Each successful ObReferenceObjectByHandle needs exactly one of these, and the pointer must not
   be used afterwards. */
void ObfDereferenceObject(PVOID Object);
#define ObDereferenceObject(o) ObfDereferenceObject(o)
/* Returns the new value, as does InterlockedDecrement, so a count that drops to 0 is seen by
   exactly one thread. */
LONG InterlockedIncrement(LONG volatile *Addend);
LONG InterlockedDecrement(LONG volatile *Addend);
LONG InterlockedExchange(LONG volatile *Target, LONG Value);
/* Returns the old value; the exchange took place only if that equals Comparand. The new value
   comes before the expected one in the arguments. */
LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand);

/* ------------------------------------------------------------------ device properties */
typedef enum { DevicePropertyBusNumber = 0x0E, DevicePropertyAddress = 0x10 } DEVICE_REGISTRY_PROPERTY;
/* The bus number, or the address (PCI: device number in bits 16-23, function
   in bits 0-15), as a ULONG. */
NTSTATUS WdfDeviceQueryProperty(WDFDEVICE Device, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                PVOID PropertyBuffer, PULONG ResultLength);

/* ------------------------------------------------------------------ hardware resources */
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
/* Zero is the absence of the latched bit, so it cannot be tested with &; check that
   CM_RESOURCE_INTERRUPT_LATCHED is clear instead. */
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1

/* Type selects the union member: Memory for CmResourceTypeMemory, Port for CmResourceTypePort,
   Interrupt for CmResourceTypeInterrupt. Check it before reading u, because the members share
   storage. */
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG_PTR Affinity;
        } Interrupt;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

/* Valid indexes for WdfCmResourceListGetDescriptor run from 0 to this count minus 1. */
ULONG WdfCmResourceListGetCount(WDFCMRESLIST List);
PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST List, ULONG Index);

typedef enum { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;
/* A mapping is an address range that no instruction may touch: registers are
   reached only through the READ_REGISTER_ and WRITE_REGISTER_ functions,
   because reads have side effects on the card. */
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);
/* Takes the address and the size that the mapping was made with. */
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);
/* The width matters: a card offers separate 8-bit and 32-bit accesses, and one wide read is not
   the same as four narrow ones when reads have side effects. */
UCHAR READ_REGISTER_UCHAR(volatile UCHAR *Register);
ULONG READ_REGISTER_ULONG(volatile ULONG *Register);
void WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value);
void WRITE_REGISTER_ULONG(volatile ULONG *Register, ULONG Value);
void KeMemoryBarrier(void);

/* ------------------------------------------------------------------ interrupts and DPCs */
typedef BOOLEAN (*PFN_WDF_INTERRUPT_ISR)(WDFINTERRUPT Interrupt, ULONG MessageID);
typedef void (*PFN_WDF_INTERRUPT_DPC)(WDFINTERRUPT Interrupt, WDFOBJECT AssociatedObject);
typedef NTSTATUS (*PFN_WDF_INTERRUPT_ENABLE)(WDFINTERRUPT Interrupt, WDFDEVICE AssociatedDevice);
typedef NTSTATUS (*PFN_WDF_INTERRUPT_DISABLE)(WDFINTERRUPT Interrupt, WDFDEVICE AssociatedDevice);

/* The service routine returns TRUE only if its card raised the interrupt, since the line may be
   shared. It must also make the card drop the line, or the level-triggered interrupt runs it
   again. */
typedef struct _WDF_INTERRUPT_CONFIG {
    ULONG Size;
    WDFSPINLOCK SpinLock;
    WDF_TRI_STATE ShareVector;
    BOOLEAN FloatingSave;
    BOOLEAN AutomaticSerialization;
    PFN_WDF_INTERRUPT_ISR EvtInterruptIsr;
    PFN_WDF_INTERRUPT_DPC EvtInterruptDpc;
    PFN_WDF_INTERRUPT_ENABLE EvtInterruptEnable;
    PFN_WDF_INTERRUPT_DISABLE EvtInterruptDisable;
} WDF_INTERRUPT_CONFIG, *PWDF_INTERRUPT_CONFIG;

/* Unlike the work-item and DPC versions, this leaves AutomaticSerialization FALSE. SpinLock stays
   NULL and the enable and disable callbacks are unset. */
static inline void WDF_INTERRUPT_CONFIG_INIT(PWDF_INTERRUPT_CONFIG c, PFN_WDF_INTERRUPT_ISR isr,
                                             PFN_WDF_INTERRUPT_DPC dpc)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->ShareVector = WdfUseDefault;
    c->EvtInterruptIsr = isr;
    c->EvtInterruptDpc = dpc;
}

/* The interrupt object runs its service routine on a thread of its own,
   under the interrupt lock, while the card's line is asserted and the
   interrupt is enabled (after working-state entry, until working-state exit). */
NTSTATUS WdfInterruptCreate(WDFDEVICE Device, PWDF_INTERRUPT_CONFIG Configuration, PWDF_OBJECT_ATTRIBUTES Attributes,
                            WDFINTERRUPT *Interrupt);
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT Interrupt);
/* The service routine runs under this lock, so holding it keeps the routine out while shared state
   is changed. Hold it briefly and release it on every path. */
void WdfInterruptAcquireLock(WDFINTERRUPT Interrupt);
void WdfInterruptReleaseLock(WDFINTERRUPT Interrupt);

typedef void (*PFN_WDF_DPC)(WDFDPC Dpc);
typedef struct _WDF_DPC_CONFIG {
    ULONG Size;
    PFN_WDF_DPC EvtDpcFunc;
    BOOLEAN AutomaticSerialization;
} WDF_DPC_CONFIG, *PWDF_DPC_CONFIG;
/* Turns serialisation on by default. A queue callback must then not wait for the DPC, which cannot
   start until the callback has given up the device's lock. */
static inline void WDF_DPC_CONFIG_INIT(PWDF_DPC_CONFIG c, PFN_WDF_DPC fn)
{
    memset(c, 0, sizeof *c);
    c->Size = sizeof *c;
    c->EvtDpcFunc = fn;
    c->AutomaticSerialization = TRUE;
}
/* A DPC with automatic serialisation runs under the device's lock, one at a
   time with the queue callbacks. Enqueuing a queued DPC does nothing (FALSE). */
NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFDPC *Dpc);
/* FALSE is no error. Several enqueues may lead to a single run, so the callback has to handle all
   the work that is waiting, not one item per call. */
BOOLEAN WdfDpcEnqueue(WDFDPC Dpc);
WDFOBJECT WdfDpcGetParentObject(WDFDPC Dpc);

/* ------------------------------------------------------------------ time */
/* Both come from the framework's clock (100 ns units; injectable for tests). */
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
void KeQueryTickCount(PLARGE_INTEGER CurrentCount);
/* Converts ticks to time: ticks * increment is in 100 ns units, and dividing that by 10000 gives
   milliseconds. */
ULONG KeQueryTimeIncrement(void);

/* ------------------------------------------------------------------ tracing */
#define TRACE_LEVEL_NONE 0
/* Lower numbers are more severe. With KMDF_TRACE at 3, critical, error and warning messages are
   written and levels 4 and 5 are dropped. */
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5
/* Written to standard error when KMDF_TRACE holds a level of at least `level`. */
void KmdfTrace(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The flag is discarded by the preprocessor and filters nothing; only the level decides. */
#define TraceEvents(level, flag, ...) KmdfTrace((level), __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif /* KMDF_WDF_H */
