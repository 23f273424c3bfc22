// The place of a listed disk in its VM, read from what each platform names
// it by: a controller kind, the controller's number and the disk's unit
// (see DiskSlot), and the boot statements of the platforms whose record of
// the boot disk is more than one disk's place. The sources set
// HardDisk::m_slot with these and put the disks in order with PutInBootOrder.
#pragma once

#include "dux/kit/IVMConverter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VMConverter {

// Hyper-V: an IDE or a SCSI controller, its number among those of its kind,
// and the drive's address on it (AddressOnParent).
DiskSlot HyperVDiskSlot(bool ide, int32_t controller, int32_t address);
// ESXi: an IDE controller or a SCSI one, its bus number and the disk's unit.
DiskSlot EsxiDiskSlot(bool ide, int32_t busNumber, int32_t unitNumber);
// VirtualBox: the bus of the disk's controller as the web service names it
// ("IDE", "SATA", "SCSI", "SAS", "VirtioSCSI", "PCIe"), the port and the
// device on it (an IDE port has a device 0 and 1).
DiskSlot VBoxDiskSlot(const std::string& bus, int32_t port, int32_t device);
// Proxmox: the key of the disk's slot in the VM's configuration ("ide0",
// "sata1", "scsi10", "virtio2"); Unknown for anything else.
DiskSlot ProxmoxDiskSlot(const std::string& key);
// oVirt: the interface of the disk's attachment ("ide", "sata", "virtio",
// "virtio_scsi", "spapr_vscsi") and its position in the engine's listing,
// which names no unit; the boot disk is the one the engine marks bootable.
DiskSlot OvirtDiskSlot(const std::string& interfaceName, int32_t listed);
// AWS: the device name of a volume's attachment ("/dev/sda1", "/dev/xvdf",
// "xvdb", "/dev/nvme1n1"); the letters (or the NVMe number) are the unit.
DiskSlot AwsDiskSlot(const std::string& device);
// Azure: the OS disk, or a data disk at its LUN.
DiskSlot AzureDiskSlot(bool osDisk, int32_t lun);

// Proxmox: the VM's "boot" setting ("order=scsi1;ide2;net0", or the older
// letters "cdn" with "bootdisk" naming the disk's slot) and its "bootdisk";
// either may be empty.
BootStatement ProxmoxBootOrder(const std::string& boot, const std::string& bootdisk);
// Hyper-V: a generation 1 machine starts from its first IDE disk; a later
// one from the drives of its boot source order (their places, in that order).
BootStatement HyperVBootOrder(int32_t generation, const std::vector<DiskSlot>& bootSources);

} // namespace VMConverter
