// kvxwin's "KVX-PCI" channels end to end: the library in this process opens
// the driver's device, the driver host runs here too, the simulated card's
// controllers sit on the simulated bus with a gateway channel on the other side.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

#include <canbus/bus.h>
#include "host.h"
#include "channel_support.hpp"
#include "kvxwin.h"
#include "pcicard/card.h"
#include "support.hpp"

namespace {

// The host is loaded once for the suite, while each test gets its own bus, card and device. SetUp
// joins the card to the bus, adds it to the host as a PCI device and writes an ini file whose
// sections pick a channel by bus, slot and number. The tests open those sections through the
// library, so a sent frame passes driver, card and bus before the receiving channel reads it. The
// device handle is shared state: a test that removes the device must null it, or TearDown would
// remove it a second time.
class EndToEnd : public ::testing::Test {
protected:
    canbus::Bus bus;
    std::unique_ptr<pcicard::Card> card;
    WDFDEVICE device = nullptr;

    static void SetUpTestSuite()
    {
        kvxtest::isolate("kvxpci_e2e");
        ASSERT_TRUE(NT_SUCCESS(KvxPciHostLoad(1)));
    }
    static void TearDownTestSuite() { KmdfHostUnloadDriver(); }

    void SetUp() override
    {
        // The bus has to run first, because both the card and the net1 section below need the port
        // it reports.
        ASSERT_TRUE(bus.start(0));
        pcicard::Options o;
        o.bus_number = 2;
        o.slot = 13;
        o.serial = 4711;
        // Only controllers 0 and 1 are fitted, so the pci3 section further down names a channel
        // this card does not have.
        o.controllers[0].fitted = o.controllers[1].fitted = true;
        o.log_accesses = false;
        card = std::make_unique<pcicard::Card>(o);
        ASSERT_TRUE(card->attach(bus.port()));
        ASSERT_TRUE(NT_SUCCESS(KmdfHostAddPciDevice(card->backend(), &device)));
        // The later sections are built to fail: slot 5 holds no card, nochannel lacks its
        // ChannelNr, and bus 258 is 0x102, whose low byte is 2. If the number were cut to a byte,
        // widebus would match the real card instead of being refused.
        kvxtest::write_ini("[pci0]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=0\n"
                           "[pci1]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=1\n"
                           "[pci3]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=3\n"
                           "[pci0again]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=0\n"
                           "[elsewhere]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=5\nChannelNr=0\n"
                           "[nochannel]\nInterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\n"
                           "[widebus]\nInterfaceType=KVX-PCI\nBusNr=258\nSlotNr=13\nChannelNr=0\n"
                           "[net1]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" +
                           std::to_string(bus.port()) + "\n");
    }
    void TearDown() override
    {
        // The device goes before the card, since it was added on the card's backend. The handle is
        // null when a test has already removed it or SetUp stopped early.
        if (device)
            KmdfHostRemoveDevice(device);
        card.reset();
        bus.stop();
    }
};

TEST_F(EndToEnd, FramesBothWaysWithAGatewayChannel)
{
    int pci = kvxtest::open_channel("pci0");
    ASSERT_GE(pci, 0);
    int net = kvxtest::open_channel("net1");
    ASSERT_GE(net, 0);
    ASSERT_EQ(KVX_CANInit(pci, 0), 0);
    ASSERT_EQ(KVX_Control(pci, 5), 0);

    KVX_CAN_MSG out{0x123, 3, {1, 2, 3}};
    ASSERT_EQ(KVX_SendMsg(pci, 0, &out), 0);
    EXPECT_TRUE(kvxtest::frame_arrives(net, KVX_MT_STD_DATA, out));

    // 0x1ABCDE does not fit the 11 bits of a standard identifier (at most 0x7FF), so this
    // direction uses the extended send and expects an extended record.
    KVX_CAN_MSG back{0x1ABCDE, 2, {9, 8}};
    ASSERT_EQ(KVX_SendXMsg(net, 0, &back), 0);
    // Both waits come before the frame is read, so the receive event still has an unread record
    // behind it.
    EXPECT_EQ(KVX_WaitForEvent(pci, 5000, 1), 1); // the driver's receive event
    EXPECT_EQ(KVX_WaitForEvent(pci, 5000, 2), 2); // the transmit buffer is free
    EXPECT_TRUE(kvxtest::frame_arrives(pci, KVX_MT_EXT_DATA, back));

    // Serial 4711 comes back padded with zeros to seven digits.
    EXPECT_STREQ(KVX_GetInfo(pci, KVX_INFO_SRC_INTERFACE, KVX_INFO_SERIAL), "0004711");
    EXPECT_STREQ(KVX_GetInfo(pci, KVX_INFO_SRC_DRIVER, KVX_INFO_VERSION), "KVX-PCI/WXP_DRIVER_3.00");
    EXPECT_EQ(KVX_GetMSGQueueCnt(pci), 0);
    KVX_CloseChannel(pci);
    KVX_CloseChannel(net);
}

TEST_F(EndToEnd, TwoChannelsOfOneCard)
{
    int a = kvxtest::open_channel("pci0");
    int b = kvxtest::open_channel("pci1");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both channels must be initialised, the receiver too: b never sends, but its controller has
    // to be on the bus to take the frame.
    for (int h : {a, b}) {
        ASSERT_EQ(KVX_CANInit(h, 0), 0);
        ASSERT_EQ(KVX_Control(h, 5), 0);
    }
    KVX_CAN_MSG f{0x321, 1, {0x77}};
    ASSERT_EQ(KVX_SendMsg(a, 0, &f), 0);
    KVX_MSG *m = kvxtest::next_of_type(b, KVX_MT_STD_DATA);
    ASSERT_NE(m, nullptr);
    // In a frame record the identifier fills payload bytes 0 to 3 and the length byte 4, so byte 5
    // is the first data byte.
    EXPECT_EQ(m->payload[5], 0x77);
    KVX_CloseChannel(a);
    KVX_CloseChannel(b);
}

TEST_F(EndToEnd, OpenByBusSlotAndChannel)
{
    int first = kvxtest::open_channel("pci0");
    ASSERT_GE(first, 0);
    // This section has other text but the same bus, slot and channel as pci0, so the clash is
    // found by the numbers and not by the section name.
    EXPECT_EQ(kvxtest::open_channel("pci0again"), KVX_ERR_CHANNEL_ALREADY_OPEN);
    KVX_CloseChannel(first);
    EXPECT_EQ(kvxtest::open_channel("pci3"), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_EQ(kvxtest::open_channel("elsewhere"), KVX_ERR_NO_INTERFACE_PRESENT);
    EXPECT_EQ(kvxtest::open_channel("nochannel"), KVX_ERR_WRONG_PARAMETERS);
    EXPECT_EQ(kvxtest::open_channel("widebus"), KVX_ERR_WRONG_PARAMETERS);
    // Opening again works only if the close above released the channel and the refused opens did
    // not leave it taken.
    int again = kvxtest::open_channel("pci0");
    EXPECT_GE(again, 0);
    KVX_CloseChannel(again);
}

TEST_F(EndToEnd, MapNamesAndNumbers)
{
    // a second card on bus 10, slot 11: its map value is named A0B
    pcicard::Options o;
    o.bus_number = 10;
    o.slot = 11;
    o.controllers[2].fitted = true;
    o.log_accesses = false;
    pcicard::Card second(o);
    WDFDEVICE d = nullptr;
    ASSERT_TRUE(NT_SUCCESS(KmdfHostAddPciDevice(second.backend(), &d)));
    HKEY key;
    // The value name is hexadecimal, the bus followed by two slot digits: bus 10 gives A and slot
    // 11 gives 0B.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\kvxpci\\devnum", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // The size goes in as the buffer's capacity, so it must be set before the query.
    DWORD number = 0, size = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "A0B", NULL, NULL, (BYTE *)&number, &size), ERROR_SUCCESS);
    DWORD ten = 10, seven = 7;
    RegSetValueExA(key, "A0C", 0, REG_DWORD, (const BYTE *)&ten, sizeof ten); // no such device number
    RegSetValueExA(key, "A0D", 0, REG_DWORD, (const BYTE *)&seven, sizeof seven); // a number nobody serves
    RegCloseKey(key);
    // Slots 12 and 13 are 0C and 0D, so the last two sections lead to the values 10 and 7 planted
    // above and fail in different ways.
    kvxtest::write_ini("[a0b]\nInterfaceType=KVX-PCI\nBusNr=10\nSlotNr=11\nChannelNr=2\n"
                       "[a0c]\nInterfaceType=KVX-PCI\nBusNr=10\nSlotNr=12\nChannelNr=0\n"
                       "[a0d]\nInterfaceType=KVX-PCI\nBusNr=10\nSlotNr=13\nChannelNr=0\n");
    int h = kvxtest::open_channel("a0b");
    EXPECT_GE(h, 0);
    // The options of this card set no serial, which the library reports as text and not as a
    // number.
    EXPECT_STREQ(KVX_GetInfo(h, KVX_INFO_SRC_INTERFACE, KVX_INFO_SERIAL), "NOT_APPLICABLE");
    KVX_CloseChannel(h);
    EXPECT_EQ(kvxtest::open_channel("a0c"), KVX_ERR_NO_MATCHING_INTERFACE);
    EXPECT_EQ(kvxtest::open_channel("a0d"), KVX_ERR_NO_INIFILE_PRESENT); // the device cannot be opened
    // Removed by hand because TearDown knows only the fixture's device, and before the local card
    // behind it is destroyed.
    KmdfHostRemoveDevice(d);
}

TEST_F(EndToEnd, RemovedCardReadsAsMessage24)
{
    int pci = kvxtest::open_channel("pci0");
    ASSERT_GE(pci, 0);
    KmdfHostRemoveDevice(device);
    // Keeps TearDown from removing the same device again.
    device = nullptr;
    KVX_MSG *m = KVX_Handle(pci);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_REMOVED);
    KVX_CloseChannel(pci);
}

} // namespace
