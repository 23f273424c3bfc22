/*
 * Turns a description of a truck into the byte block that a vehicle manager's memory holds, and
 * puts it there. The sections have no tags: their order is fixed and the data version decides
 * which are present, so a field written for the wrong version shifts everything after it. bytes
 * wraps the result of fields in an end address and a closing mark, and InstallTruckData stores the
 * block and where it lies.
 */
#include <trucksim/truck_data.h>

#include <trucksim/vm.h>
#include "block_out.h"

namespace trucksim {

using Out = BlockOut;

std::vector<std::uint8_t> TruckDataBuilder::fields() const
{
    Out o;
    o.u8(version).u8(unsigned(models.size()));
    for (const BlockModel& m : models) {
        o.u16(m.number).u16(m.subModelAddress).u8(m.subModelMask).u8(m.maxDragSpeed);
        if (version >= 2)
            o.u8(0);
        o.text(m.names);
        if (version >= 2) {
            o.u16(m.oachAddress);
            // An address of 0 ends the model here. Otherwise the height address follows, and up to
            // version 4 the list as well.
            if (m.oachAddress) {
                o.u16(m.elevatedHeightAddress);
                if (version <= 4)
                    o.text(m.oachList);
            }
        }
    }
    if (version >= 9) {
        o.u8(serialFormat);
        if (serialFormat == 2)
            o.u16(altSerialAddress);
    }
    o.u16(serialAddress).u16(dateAddress).u8(major).u8(minor);
    if (version >= 7)
        o.text(versionText);
    o.u16(checkWordAddress).u16(clearMemoryAddress).u8(clearMemoryMask).u16(factoryDefaultsAddress).u16(drawbarAddress);
    // Options.
    const std::size_t slots = version < 2 ? 6 : 12;
    o.u8(checkCount);
    // The number of slots is fixed by the version: missing ones are written as 0, surplus ones are
    // left out. Ten slots in version 7 get two zeros.
    for (std::size_t i = 0; i < slots; ++i)
        o.u16(i < optionSlots.size() ? optionSlots[i] : 0);
    o.text(checkOptions);
    if (version != 0) {
        o.u8(unsigned(choices.size()));
        for (const BlockChoice& c : choices)
            o.u16(c.address).u16(c.mask).u8(0).text(c.name).text(c.texts).text(c.values);
        // Without a choice not even the count of the numerics is written, so numerics alone do not
        // appear in the block.
        if (version == 7 && !choices.empty()) {
            o.u8(unsigned(numerics.size()));
            for (const BlockNumeric& n : numerics)
                o.text(n.name).u16(n.address).u16(n.mask).u16(n.minimum).u16(n.maximum).u8(0);
        }
    }
    o.u8(unsigned(meters.size()));
    for (const BlockMeter& m : meters)
        o.u16(m.address).text(m.definition);
    if (withCanDevices)
        o.u8(0); // no devices (the legacy marker 0 or a count of 0)
    o.u8(unsigned(configItems.size()));
    for (const BlockConfigItem& c : configItems) {
        o.u16(c.address).u16(c.mask).u8(c.type).u16(c.conditionAddress);
        // Type 5 has neither a condition mask nor a third text, even when its condition address is
        // set.
        if (c.type == 5) {
            o.text(c.text1).text(c.text2);
        } else {
            if (c.conditionAddress)
                o.u8(c.conditionMask);
            o.text(c.text1).text(c.text2).text(c.text3);
        }
    }
    if (version >= 4 && withWeightHeight)
        o.u16(limitsAddress).text(weights).text(heights);
    o.u8(unsigned(learnItems.size()));
    for (const BlockLearnItem& l : learnItems)
        o.u8(1).text(l.name).u16(l.learnedAddress).u16(l.liveAddress).u8(0).u8(255);
    if (withErrorLog)
        o.u16(logTable).u16(logTable + 0x80).u16(logTable + 0x81).u8(20).u8(2).u16(logTable + 0x100).u8(5);
    o.u8(diagnostics ? 'D' : 0);
    // Appended as it is, behind all other sections.
    o.b.insert(o.b.end(), tail.begin(), tail.end());
    return o.b;
}

std::vector<std::uint8_t> TruckDataBuilder::bytes(std::uint16_t blockAddress) const
{
    std::vector<std::uint8_t> f = fields();
    // The end address counts its own two bytes and is where the 'Z' lies: 100 bytes of fields at
    // 0x6000 give 0x6066.
    const unsigned end = blockAddress + 2u + unsigned(f.size());
    Out o;
    o.u16(end);
    o.b.insert(o.b.end(), f.begin(), f.end());
    o.u8('Z').u8(0);
    return o.b;
}

// blockAddress must be the one given to bytes, as the end address inside the block is absolute.
// The word at 0x4198 and the byte after it, 0x419A, tell the address and page of the block.
void InstallTruckData(VmModel& vm, const std::vector<std::uint8_t>& block, std::uint16_t blockAddress,
                      std::uint8_t page)
{
    vm.setWord(0x418A, 0x0001);
    vm.setWord(0x4198, blockAddress);
    vm.poke(0x419A, 0, page);
    for (std::size_t i = 0; i < block.size(); ++i)
        vm.poke(std::uint16_t(blockAddress + i), page, block[i]);
}

} // namespace trucksim
