#include <trucksim/diag_table.h>

#include <memory>

#include <trucksim/vm.h>
#include "block_out.h"

namespace trucksim {

using Out = BlockOut;

// Hands out addresses two bytes apart in list order, so reordering the list moves the fields. With
// base 0x1000, major gets 0x1002 and codes, the 26th entry, gets 0x1032. The masks are left as
// they are.
void DiagWire::placeFrom(std::uint16_t base)
{
    std::uint16_t* all[] = {
        &installedAddress, &major,       &minor,        &steerEncoder,  &steerAngle, &steerCurrent, &autoSwitch,
        &status,           &heartbeat,   &traction,     &velocity,      &sensors[0], &sensors[1],   &sensors[2],
        &sensors[3],       &sensors[4],  &sensors[5],   &upper,         &lower,      &headingAvg,   &headingPlus,
        &headingMinus,     &distanceAvg, &distancePlus, &distanceMinus, &codes};
    for (std::uint16_t* a : all) {
        *a = base;
        base = std::uint16_t(base + (a == &codes ? 3 : 2));
    }
}

std::vector<std::uint8_t> DiagTableBuilder::block() const
{
    Out o;
    o.u16(events.tableAddress);
    // A zero address stands for a section that is left out: the zero word is still written, but
    // the fields behind it are not. The wire section below works the same way.
    if (events.tableAddress)
        o.u8(events.recordSize).u16(events.countAddress).u16(events.bitmapAddress);
    const DiagWire& w = wire;
    o.u16(w.installedAddress);
    if (w.installedAddress) {
        o.u8(w.installedMask).u16(w.major).u16(w.minor).u16(w.steerEncoder).u16(w.steerAngle).u16(w.steerCurrent);
        o.u16(w.autoSwitch).u8(w.autoMask).u16(w.status).u16(w.heartbeat).u16(w.traction).u16(w.velocity);
        for (std::uint16_t s : w.sensors)
            o.u16(s);
        o.u16(w.upper).u16(w.lower).u16(w.headingAvg).u16(w.headingPlus).u16(w.headingMinus);
        o.u16(w.distanceAvg).u16(w.distancePlus).u16(w.distanceMinus).u16(w.codes);
    }
    for (const DiagPage& p : pages) {
        o.text(p.name);
        for (const DiagEntry& e : p.entries)
            o.text(e.text).u16(e.address).u8(e.mask);
        if (p.withEnd)
            o.text("-");
    }
    o.b.insert(o.b.end(), tail.begin(), tail.end());
    o.u8('Z').u8(0);
    return o.b;
}

std::vector<std::uint8_t> DiagTableBuilder::bytes(std::uint16_t address) const
{
    // The body starts two bytes after address, behind the end word. A 10-byte body at 0x4000 fills
    // 0x4002 to 0x400B, so the end 0x400A is the address of its 'Z'.
    const std::vector<std::uint8_t> body = block();
    // E - A bytes follow the end word; the marker is the second to last.
    const unsigned end = address + unsigned(body.size());
    Out o;
    o.u16(end);
    o.b.insert(o.b.end(), body.begin(), body.end());
    return o.b;
}

void InstallDiagTable(VmModel& vm, const std::vector<std::uint8_t>& table, std::uint16_t address)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        vm.write(std::uint16_t(address + i), table[i]);
}

void ChangeOnEveryRead(VmModel& vm, std::uint16_t address, std::uint8_t step)
{
    // The earlier hook is kept and called first, so several cells can be made to change. VmMailbox
    // assigns onFetch outright, so a mailbox created after this call drops the effect. The sum
    // wraps at eight bits: 250 with step 10 becomes 4.
    auto previous = vm.onFetch;
    vm.onFetch = [&vm, address, step, previous](std::uint16_t a) {
        if (previous)
            previous(a);
        if (a == address)
            vm.write(address, std::uint8_t(vm.read(address) + step));
    };
}

} // namespace trucksim
