// The Proxmox client's own records: a VM with its disks, as the client caches
// them and as the Proxmox converter hands them in; a node; a storage as seen
// from one node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Proxmox {

struct VirtualDisk {
    std::wstring name; // file name as the node reports it
    std::wstring path; // file path on the node
    std::wstring format; // "qcow2" or "raw" (the node may report others)
    std::wstring content; // content type of the storage item ("images")
    std::wstring storage; // storage id
    uint64_t size = 0; // bytes
    int32_t vmid = 0; // owning VM
    std::wstring volid; // volume id ("local-lvm:vm-100-disk-0")
    int32_t index = 0; // position in the VM: its bus slot number
    std::wstring slot; // the VM's slot that holds it ("scsi0"), empty for a volume in none
};

struct VirtualMachine {
    std::wstring name;
    int32_t vmid = 0;
    std::wstring node;
    std::wstring ostype;
    std::wstring storage; // storage that receives the new disks
    int32_t cores = 1;
    int64_t memory = 1024; // MiB
    std::wstring text; // filled by the client only
    std::wstring status; // as the node reports it ("running", "stopped")
    int32_t firmware = 0; // 0 BIOS (seabios), 1 UEFI (ovmf)
    std::wstring boot; // its "boot" setting as the node reports it ("order=scsi0;ide2;net0")
    std::wstring bootdisk; // its older "bootdisk" setting ("scsi0")
    std::vector<VirtualDisk> disks;
};

struct Node {
    std::wstring name;
    std::wstring version;
    std::wstring address; // from the node's hosts text; empty until found
    std::vector<VirtualMachine> vms; // never filled by the client
};

struct Storage {
    std::wstring name;
    std::wstring node;
    uint64_t avail = 0; // free bytes
    std::vector<VirtualDisk> contents;
};

} // namespace Proxmox
