/* kvxpci: the driver of the KVX PCI cards (a bridge with up to four PeliCAN
   controllers, one CAN channel each). */
#ifndef KVXPCI_H
#define KVXPCI_H

#include "wdf.h"

#include "kvx_events.h"
#include "kvx_ioctl.h"
#include "kvxwin.h"
#include "ring.h"

#define KVXP_POOL_TAG 0x5058564B /* "KVXP" */
#define KVXPCI_CHANNELS 4
#define KVXPCI_MAX_DEVICES 10
#define KVXPCI_BLOCK_SIZE 76 /* channel byte, then one record */
#define KVXPCI_DEV_PARAMS_SIZE 36 /* nine 32-bit values */
#define KVXPCI_BRIDGE0_LENGTH 4096
#define KVXPCI_BRIDGE1_LENGTH 128
#define KVXPCI_CONTROLLER_RANGE 4096
#define KVXPCI_EEPROM_POLLS 100000
#define KVXPCI_TX_CHECK_MS 100 /* transmission complete, by the tick count */
#define KVXPCI_LEAVE_RESET_MS 100 /* leaving reset mode after a controller setting */
#define KVXPCI_DRAIN_MAX 64 /* frames one interrupt takes from a controller's FIFO */

/* PeliCAN registers. */
enum {
    SJA_MOD = 0,
    SJA_CMR = 1,
    SJA_SR = 2,
    SJA_IR = 3,
    SJA_IER = 4,
    SJA_BTR0 = 6,
    SJA_BTR1 = 7,
    SJA_OCR = 8,
    SJA_ECC = 12,
    SJA_RXERR = 14,
    SJA_TXERR = 15,
    SJA_FRAME = 16,
    SJA_CDR = 31
};
#define SJA_MOD_RESET 0x01
#define SJA_CMR_TR 0x01
#define SJA_CMR_RRB_CDO 0x0C
#define SJA_SR_RBS 0x01
#define SJA_SR_TBS 0x04
#define SJA_SR_TCS 0x08
#define SJA_IR_RI 0x01
#define SJA_IR_TI 0x02
#define SJA_IR_EI 0x04
#define SJA_IR_DOI 0x08
#define SJA_IR_BEI 0x80
#define SJA_IER_ALL 0x8F
#define SJA_CDR_PELICAN 0x87

struct KVX_PCI_CHANNEL;
typedef UCHAR (*PCI_READ_REG)(struct KVX_PCI_CHANNEL *ch, int reg);
typedef void (*PCI_WRITE_REG)(struct KVX_PCI_CHANNEL *ch, int reg, UCHAR value);

typedef struct KVX_PCI_CHANNEL {
    WDFDEVICE wdf_device;
    WDFFILEOBJECT opener_file;
    UCHAR exists;
    UCHAR is_open;
    UCHAR check_transmission;
    const char *card_serial;
    PUCHAR controller_base;
    PCI_READ_REG read_register;
    PCI_WRITE_REG write_register;
    WDFMEMORY ring_memory;
    KVX_RING *ring;
    UCHAR state_msgs, frame_msgs, bus_error_msgs;
    KVX_PCI_LOSS loss; /* lost_sec, lost_nsec, lost_countdown, lost_kinds, lost_count */
    WDFSPINLOCK event_lock;
    PKEVENT rx_event, tx_event;
    WDFDPC dpc;
} KVX_PCI_CHANNEL;

typedef struct KVXPCI_DEVICE_EXTENSION {
    WDFDEVICE wdf_device;
    WDFINTERRUPT wdf_interrupt;
    PUCHAR bridge_regs;
    PUCHAR controller_regs;
    UCHAR check_transmission;
    char serial_text[15];
    UCHAR device_number;
    UCHAR bus_number;
    UCHAR slot_number;
    LONG bridge_kind;
    KVX_PCI_CHANNEL channels[KVXPCI_CHANNELS];
    WDFDPC dpc;
    /* what was mapped, for the unmapping */
    SIZE_T bridge_mapped, controller_mapped;
    UCHAR published; /* the registry map holds this card's value */
} KVXPCI_DEVICE_EXTENSION, *PKVXPCI_DEVICE_EXTENSION;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(KVXPCI_DEVICE_EXTENSION, GetPciExtension)

/* driver.c */
NTSTATUS PciDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

/* hardware.c */
UCHAR PciReadReg4(KVX_PCI_CHANNEL *ch, int reg);
void PciWriteReg4(KVX_PCI_CHANNEL *ch, int reg, UCHAR value);
UCHAR PciReadReg1(KVX_PCI_CHANNEL *ch, int reg);
void PciWriteReg1(KVX_PCI_CHANNEL *ch, int reg, UCHAR value);
void PciBridgeWrite(PKVXPCI_DEVICE_EXTENSION ext, ULONG offset, ULONG value);
ULONG PciBridgeRead(PKVXPCI_DEVICE_EXTENSION ext, ULONG offset);
void PciEnableCardInterrupt(PKVXPCI_DEVICE_EXTENSION ext);
void PciDisableCardInterrupt(PKVXPCI_DEVICE_EXTENSION ext);
NTSTATUS PciEvtInterruptEnable(WDFINTERRUPT Interrupt, WDFDEVICE Device);
NTSTATUS PciEvtInterruptDisable(WDFINTERRUPT Interrupt, WDFDEVICE Device);
BOOLEAN PciEvtInterruptIsr(WDFINTERRUPT Interrupt, ULONG MessageID);
void PciEvtDpc(WDFDPC Dpc);
/* One record out of the channel's ring into out (75 bytes). */
NTSTATUS PciReadRecord(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch, KVX_MSG *out);
void PciResetController(KVX_PCI_CHANNEL *ch);
/* Records waiting in the channel's ring (taken under the interrupt lock). */
ULONG PciRingCount(PKVXPCI_DEVICE_EXTENSION ext, KVX_PCI_CHANNEL *ch);
/* The card's start: resources, bridge kind, serial number, channels. */
NTSTATUS PciStartCard(WDFDEVICE device, PKVXPCI_DEVICE_EXTENSION ext, WDFCMRESLIST translated);
/* Probes places 0 to 3 and creates the channels that answer. */
NTSTATUS PciProbeChannels(PKVXPCI_DEVICE_EXTENSION ext);
void PciStopCard(PKVXPCI_DEVICE_EXTENSION ext);
void PciStamp(KVX_MSG *m);
ULONG PciSerialFromEeprom1(PKVXPCI_DEVICE_EXTENSION ext);
ULONG PciSerialFromEeprom0(PKVXPCI_DEVICE_EXTENSION ext);
/* Milliseconds by the system tick count. */
ULONGLONG PciTickMs(void);

/* commands.c */
LONG PciExecuteCommand(PKVXPCI_DEVICE_EXTENSION ext, ULONG channel, const KVX_MSG *record, WDFREQUEST request);
LONG PciCloseChannel(PKVXPCI_DEVICE_EXTENSION ext, ULONG channel);
void PciEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void PciEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void PciEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength, size_t InputBufferLength,
                           ULONG IoControlCode);
void PciEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags);

#endif
