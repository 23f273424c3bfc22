// The boot loader's size from the controller's address table guards every
// erase and programming run: over the serial cable and through the USB
// adapter a valid size keeps its area whole, a size of 0 or above one page
// (a table word below 0x4000) is refused before anything is erased, and a
// table that cannot be read fails the detection and leaves the size unknown.
#include <gtest/gtest.h>

#include <string>

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "link_env.h"
#include "srecord_line.h"
#include "truck/ErgIf.h"
#include "truck/LoadImage.h"
#include "truck/UsbLink.h"

namespace {

using trucksim::VmLayout;

// An S2 record (24-bit address) with its checksum.
std::string S2(std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    return linktest::SRecord('2', address, 3, data);
}

// The simulated S12 controller behind the serial cable or the USB adapter,
// its address table giving bootWord as the (negated) boot loader size.
struct Truck {
    Truck(bool usb, std::uint16_t bootWord, const std::string& id = "PC9S12DP256") : vm(id)
    {
        g_usbAdapterPort = usb;
        vm.setWord(VmLayout::kBootSizeWord, bootWord);
        api.port.attach(usb ? static_cast<trucksim::BytePeer*>(&adapter) : &serial);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    bool Open() { return g_usbAdapterPort || comm.Open(); }
    // Old software on pages 0x30 and 0x3F, the boot loader's bytes 0xA5
    // over the whole of page 0x3F: whatever an erase touches shows.
    void FillFlash()
    {
        for (std::uint32_t a = 0x8000; a < 0xC000; ++a) {
            vm.poke(std::uint16_t(a), 0x30, 0x00);
            vm.poke(std::uint16_t(a), 0x3F, 0xA5);
        }
    }

    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer serial{vm};
    trucksim::UsbAdapterPeer adapter{vm, false};
    CComm comm;
    CErgIf erg;
};

// A record on page 0x30 and 32 bytes on page 0x3F from 0x9FF0, across the
// start of a 0x2000-byte boot loader.
MemFile Image(CErgIf& erg)
{
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(0x40 + i);
    ::LoadFile text(S2(0x308000, {1, 2, 3, 4}) + S2(0x3F9FF0, data) + "S804000000FB\n");
    MemFile image;
    EXPECT_TRUE(erg.ReadSRecordFile(image, text));
    return image;
}

struct Case {
    std::uint16_t bootWord; // the table word: the size is its negation
    bool valid;
};
// 0x2000 and a whole page are taken; 0 (word 0), one byte over a page and
// the word 0x2000 (a size of 0xE000, a start that wraps) are refused.
const Case kCases[] = {
    {0xE000, true}, {0xC000, true}, {0x0000, false}, {0xBFFF, false}, {0x2000, false},
};

void ProgramWithBootSize(bool usb)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bootWord);
        LinkState state;
        Truck truck(usb, c.bootWord);
        ASSERT_TRUE(truck.Open());
        ASSERT_TRUE(truck.erg.Connect(false));
        ASSERT_EQ(g_commType, 2);
        const std::uint32_t size = (0x10000u - c.bootWord) & 0xFFFF;
        EXPECT_EQ(truck.erg.m_bootSize, size);
        truck.FillFlash();
        MemFile image = Image(truck.erg);
        const bool programmed = truck.erg.ProgramSoftware(image, "1");
        EXPECT_EQ(programmed, c.valid);
        if (!c.valid) {
            EXPECT_EQ(state.messages, std::vector<std::string>{CErgIf::kBootSizeRefused});
            EXPECT_EQ(state.styles, std::vector<unsigned>{LINK_MB_ICONSTOP});
            EXPECT_TRUE(truck.vm.erasedSectors.empty());
            EXPECT_TRUE(truck.vm.programCalls.empty());
            EXPECT_EQ(truck.vm.peek(0x8000, 0x30), 0x00); // the old software stays too
        } else {
            EXPECT_TRUE(state.messages.empty());
            EXPECT_EQ(truck.vm.peek(0x8003, 0x30), 4);
        }
        // Nothing at or above the boot loader's start was erased or programmed.
        const std::uint32_t bootStart = c.valid ? 0xC000 - size : 0x8000;
        for (const auto& [page, address] : truck.vm.erasedSectors) {
            if (page == 0x3F) {
                EXPECT_LT(address, bootStart) << std::hex << address;
            }
        }
        int changed = 0;
        for (std::uint32_t a = bootStart; a < 0xC000; ++a)
            changed += truck.vm.peek(std::uint16_t(a), 0x3F) != 0xA5;
        EXPECT_EQ(changed, 0);
        if (c.valid && bootStart > 0x9FF0) {
            // Below the boot loader the record is programmed.
            EXPECT_EQ(truck.vm.peek(0x9FF0, 0x3F), 0x40);
            EXPECT_EQ(truck.vm.peek(0x9FFF, 0x3F), 0x4F);
        }
    }
}

TEST(BootSize, SerialEraseAndProgramKeepTheBootLoaderOrRefuse) { ProgramWithBootSize(false); }

TEST(BootSize, AdapterEraseAndProgramKeepTheBootLoaderOrRefuse) { ProgramWithBootSize(true); }

TEST(BootSize, AdapterEraseAloneRefusesAnInvalidSize)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bootWord);
        LinkState state;
        Truck truck(true, c.bootWord);
        ASSERT_TRUE(truck.erg.Connect(false));
        ASSERT_NE(truck.erg.m_pUsbLink, nullptr);
        EXPECT_EQ(truck.erg.m_pUsbLink->ErasePagedFlash(), c.valid);
        EXPECT_EQ(truck.vm.erasedSectors.empty(), !c.valid);
        EXPECT_EQ(state.messages.empty(), c.valid);
    }
}

// Comm type 3: 64 KB pages through the adapter, the boot loader at the top
// of page 0x7F.
TEST(BootSize, SixtyFourKilobytePagesRefuseAnInvalidSize)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bootWord);
        LinkState state;
        Truck truck(true, c.bootWord, "MODULE3");
        g_usbAdapterPort = false;
        g_commType = 3;
        ASSERT_TRUE(truck.erg.Connect(false));
        ASSERT_TRUE(truck.erg.ReadAddressTable());
        // Unpaged 0x8000 and 0xDFF0 (offsets 0x8000 and 0xDFF0 of page
        // 0x7F): the second runs into a 0x2000-byte boot loader.
        std::vector<std::uint8_t> data(32, 0x11);
        ::LoadFile text(S2(0x008000, {1, 2}) + S2(0x00DFF0, data) + "S804000000FB\n");
        MemFile image;
        ASSERT_TRUE(truck.erg.ReadSRecordFile(image, text));
        const int restarts = truck.vm.restarts();
        EXPECT_EQ(truck.erg.LoadTruckSoftware(image, "3"), c.valid);
        if (c.valid) {
            EXPECT_FALSE(truck.vm.globalFlash.empty());
            for (const auto& [at, value] : truck.vm.globalFlash)
                EXPECT_LE(at & 0xFFFF, 0xFFFFu - truck.erg.m_bootSize) << std::hex << at;
        } else {
            EXPECT_EQ(state.messages, std::vector<std::string>{CErgIf::kBootSizeRefused});
            EXPECT_TRUE(truck.vm.globalFlash.empty());
            EXPECT_EQ(truck.vm.restarts(), restarts); // not even sent to its boot loader
        }
    }
}

// The word at +30 is read last: when it cannot be read the controller is
// not taken as detected, and the erase refuses the unknown size.
TEST(BootSize, AnUnreadableTableFailsTheDetection)
{
    for (bool usb : {false, true}) {
        for (bool fault : {false, true}) {
            SCOPED_TRACE(std::string(usb ? "adapter" : "serial") + (fault ? ", table unreadable" : ""));
            LinkState state;
            Truck truck(usb, 0xF000);
            ASSERT_TRUE(truck.Open());
            if (usb) {
                truck.erg.m_pUsbLink = new CUsbLink();
                ASSERT_TRUE(truck.erg.m_pUsbLink->Connect());
                if (fault)
                    truck.adapter.corruptReadAt = VmLayout::kBootSizeWord;
            } else {
                truck.comm.SetBaudRate(115200);
                if (fault)
                    truck.serial.silentReadAt = VmLayout::kBootSizeWord;
            }
            // A table read before, from another controller.
            truck.erg.m_bootSize = 0x1000;
            g_commType = 0;
            EXPECT_EQ(truck.erg.DetectS12(), !fault);
            EXPECT_EQ(g_commType, fault ? 0 : 2);
            EXPECT_EQ(truck.erg.m_bootSize, fault ? 0 : 0x1000);
            if (!fault)
                continue;
            // Erase asked for all the same (its caller went on): refused.
            g_commType = 2;
            EXPECT_FALSE(truck.erg.EraseFlash());
            EXPECT_TRUE(truck.vm.erasedSectors.empty());
            EXPECT_EQ(state.messages, std::vector<std::string>{CErgIf::kBootSizeRefused});
        }
    }
}

} // namespace
