// What the window's new-VM dialogs take of a source VM's records when they
// describe a new ESXi or Hyper-V VM made from it. Each platform's row
// (dux/hosts) holds one; a dialog is handed the row's of its source VM.
#pragma once

#include <cstdint>

namespace VMConverter {

// The controllers of a new ESXi VM made from a source VM.
enum class EsxiControllers : uint8_t {
    IdeAndScsi, // two IDE controllers and one of the chosen SCSI type
    IdeAndBus, // two IDE controllers and a bus controller (key 2, type 0)
    Copied, // the source's own (an ESXi VM's), its hardware with them
    Counted, // as many IDE and SCSI controllers as the source counts (a Hyper-V VM's)
    ScsiPerDisk, // one SCSI controller per disk
};

// The generation of a new Hyper-V VM made from a source VM.
enum class HyperVGeneration : uint8_t {
    ByFirmware, // 2 for a UEFI source, 1 otherwise; IDE controllers for generation 1
    Copied, // the source's own (a Hyper-V VM's), one IDE controller
    First, // always 1, two IDE controllers, no firmware of the source
};

// The provisioning of a new disk made from a source disk.
enum class DiskProvisioning : uint8_t {
    Source, // the source disk's
    Thin, // 2
    Thick, // 1
};

struct NewVmRecords {
    // ---- a new ESXi VM
    // The source's disks are on IDE only (no SCSI type to choose); a
    // source that counts its SCSI controllers is on IDE only without one.
    bool esxiIdeOnly = false;
    EsxiControllers esxiControllers = EsxiControllers::IdeAndScsi;
    // The new VM keeps the source's secure-boot flag.
    bool esxiKeepsSecureBoot = false;
    // A new disk is named after the source disk's path, not its file name.
    bool esxiDiskNamedByPath = false;
    // A new disk keeps the source disk's controller and place (the others
    // are placed on the SCSI controller in order).
    bool esxiDisksKeepPlaces = false;
    DiskProvisioning esxiProvisioning = DiskProvisioning::Source;

    // ---- a new Hyper-V VM
    HyperVGeneration hypervGeneration = HyperVGeneration::ByFirmware;
    // The new VM keeps the source's secure-boot flag.
    bool hypervKeepsSecureBoot = true;
    // A new disk's name: the source's file name without its folder; the
    // whole name, extension and all, as the base.
    bool hypervNameWithoutFolder = false;
    bool hypervWholeNameAsBase = false;
    // A new disk keeps the source disk's place and logical sector size.
    bool hypervDisksKeepPlaces = false;
    // A new disk's allocated size: the source disk's; its capacity.
    bool hypervAllocatesAsSource = false;
    bool hypervAllocatesCapacity = false;
    DiskProvisioning hypervProvisioning = DiskProvisioning::Source;
    // Each new disk is marked as the OS disk.
    bool hypervEachDiskIsOsDisk = false;
};

} // namespace VMConverter
