/*
 * Translates the names and numbers by which platforms place a disk into DiskSlot values that
 * compare and sort. Text that cannot be read as a place gives a slot whose bus is Unknown, not an
 * error. The boot order functions build their slots with the same functions as the disk listings,
 * because PutInBootOrder matches a statement to a disk by plain equality of bus, controller and
 * unit.
 */
#include "dux/kit/DiskSlots.h"

#include <cctype>
#include <cstring>

namespace VMConverter {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The decimal number that is the whole of text; -1 when it is none.
int32_t NumberOf(const std::string& text)
{
    // Six digits at most keep the sum far inside int32_t; "1234567" is refused rather than
    // overflowing.
    if (text.empty() || text.size() > 6)
        return -1;
    int32_t n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

DiskSlot HyperVDiskSlot(bool ide, int32_t controller, int32_t address)
{
    return {ide ? DiskBus::Ide : DiskBus::Scsi, controller, address};
}

DiskSlot EsxiDiskSlot(bool ide, int32_t busNumber, int32_t unitNumber)
{
    return {ide ? DiskBus::Ide : DiskBus::Scsi, busNumber, unitNumber};
}

DiskSlot VBoxDiskSlot(const std::string& bus, int32_t port, int32_t device)
{
    if (bus == "IDE")
        return {DiskBus::Ide, 0, port * 2 + device};
    // Both devices of a port fold into one unit number: port 1, device 0 becomes unit 2, after
    // port 0's units 0 and 1.
    if (bus == "SATA")
        return {DiskBus::Sata, 0, port};
    // SAS shares the Scsi kind, so controller 1 keeps a SAS port from equalling the SCSI port of
    // the same number and sorts it after.
    if (bus == "SCSI" || bus == "SAS")
        return {DiskBus::Scsi, bus == "SAS" ? 1 : 0, port};
    if (bus == "VirtioSCSI")
        return {DiskBus::Virtio, 0, port};
    if (bus == "PCIe")
        return {DiskBus::Nvme, 0, port};
    return {DiskBus::Unknown, 0, port};
}

DiskSlot ProxmoxDiskSlot(const std::string& key)
{
    static const struct {
        const char* prefix;
        DiskBus bus;
    } kBuses[] = {{"ide", DiskBus::Ide}, {"sata", DiskBus::Sata}, {"scsi", DiskBus::Scsi}, {"virtio", DiskBus::Virtio}};
    for (const auto& b : kBuses) {
        if (!StartsWith(key, b.prefix))
            continue;
        // A prefix alone is not enough: "scsihw" passes the test for "scsi", but "hw" is no
        // number, so the key ends up Unknown.
        const int32_t n = NumberOf(key.substr(std::strlen(b.prefix)));
        if (n >= 0)
            return {b.bus, 0, n};
    }
    return {};
}

DiskSlot OvirtDiskSlot(const std::string& interfaceName, int32_t listed)
{
    DiskBus bus = DiskBus::Unknown;
    if (interfaceName == "ide")
        bus = DiskBus::Ide;
    else if (interfaceName == "sata")
        bus = DiskBus::Sata;
    else if (interfaceName == "virtio_scsi" || interfaceName == "spapr_vscsi")
        bus = DiskBus::Scsi;
    else if (interfaceName == "virtio")
        bus = DiskBus::Virtio;
    // The listing position stands in for the unit, so disks on the same bus keep their listed
    // order.
    return {bus, 0, listed};
}

DiskSlot AwsDiskSlot(const std::string& device)
{
    std::string name = StartsWith(device, "/dev/") ? device.substr(5) : device;
    if (StartsWith(name, "nvme")) {
        // "nvme1n1": the controller's number is the unit.
        const size_t n = name.find('n', 4);
        // The search for the second 'n' starts after "nvme": in "nvme1n1" it is found at 5,
        // leaving the one character "1" as the number.
        const int32_t number = NumberOf(name.substr(4, n == std::string::npos ? std::string::npos : n - 4));
        return number >= 0 ? DiskSlot{DiskBus::Nvme, 0, number} : DiskSlot{};
    }
    size_t at = StartsWith(name, "xvd") ? 3 : StartsWith(name, "sd") || StartsWith(name, "hd") ? 2 : 0;
    if (at == 0)
        return {};
    // The letters after the prefix count like a spreadsheet's columns: a..z,
    // then aa..; a partition number after them does not move the disk.
    int32_t unit = 0;
    size_t letters = 0;
    // "sda1" gives 1 and stops at the digit, so unit 0; "xvdaa" gives 1 * 26 + 1 = 27, so unit 26.
    // A fourth letter is left over and fails the number test below.
    for (; at < name.size() && std::islower(static_cast<unsigned char>(name[at])) && letters < 3; ++at, ++letters)
        unit = unit * 26 + (name[at] - 'a' + 1);
    if (letters == 0 || (at < name.size() && NumberOf(name.substr(at)) < 0))
        return {};
    return {DiskBus::Scsi, 0, unit - 1};
}

DiskSlot AzureDiskSlot(bool osDisk, int32_t lun)
{
    // The OS disk gets a bus of its own, so it cannot equal the data disk at LUN 0 and sorts
    // before it.
    return osDisk ? DiskSlot{DiskBus::Ide, 0, 0} : DiskSlot{DiskBus::Scsi, 0, lun};
}

BootStatement ProxmoxBootOrder(const std::string& boot, const std::string& bootdisk)
{
    BootStatement stated;
    // "[legacy=]<letters>,order=<device;device...>": the order names the
    // devices; without it the letters say whether a disk ('c') is tried, and
    // "bootdisk" which.
    std::string letters;
    size_t at = 0;
    while (at <= boot.size()) {
        size_t comma = boot.find(',', at);
        if (comma == std::string::npos)
            comma = boot.size();
        const std::string item = boot.substr(at, comma - at);
        if (StartsWith(item, "order=")) {
            const std::string devices = item.substr(6);
            size_t from = 0;
            while (from <= devices.size()) {
                size_t semi = devices.find(';', from);
                if (semi == std::string::npos)
                    semi = devices.size();
                const DiskSlot slot = ProxmoxDiskSlot(devices.substr(from, semi - from));
                if (slot.bus != DiskBus::Unknown)
                    stated.order.push_back(slot);
                from = semi + 1;
            }
            // An order list settles the matter even when it names no disk; bootdisk is then
            // ignored. "order=scsi1;ide2;net0" yields Scsi unit 1, then Ide unit 2, as net0 is no
            // disk key.
            return stated;
        }
        letters = StartsWith(item, "legacy=") ? item.substr(7) : item;
        at = comma + 1;
    }
    const DiskSlot disk = ProxmoxDiskSlot(bootdisk);
    // An empty boot setting lets bootdisk count by itself, while letters such as "dn", without a
    // 'c', leave the statement empty.
    if (disk.bus != DiskBus::Unknown && (boot.empty() || letters.find('c') != std::string::npos))
        stated.order.push_back(disk);
    return stated;
}

BootStatement HyperVBootOrder(int32_t generation, const std::vector<DiskSlot>& bootSources)
{
    // The four places are tried in turn, so a machine with nothing at 0:0 falls through to 0:1 and
    // then the second controller. The boot sources passed in are ignored here.
    if (generation == 1)
        return {{HyperVDiskSlot(true, 0, 0), HyperVDiskSlot(true, 0, 1), HyperVDiskSlot(true, 1, 0),
                 HyperVDiskSlot(true, 1, 1)}};
    return {bootSources};
}

} // namespace VMConverter
