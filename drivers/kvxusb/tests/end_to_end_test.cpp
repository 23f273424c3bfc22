// kvxwin's "KVX-USB" channels end to end: the library in this process opens
// the driver's device, the driver host runs here too, the simulated interface
// sits on the simulated bus with a gateway channel on the other side.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include <canbus/bus.h>
#include "host.h"
#include "channel_support.hpp"
#include "kvxwin.h"
#include "support.hpp"
#include "usbif/interface.h"

namespace {

// The driver is loaded once for the suite, while each test gets its own bus, interface and device.
class EndToEnd : public ::testing::Test {
protected:
    canbus::Bus bus;
    std::unique_ptr<usbif::Interface> itf;
    WDFDEVICE device = nullptr;

    static void SetUpTestSuite()
    {
        kvxtest::isolate("kvxusb_e2e");
        ASSERT_TRUE(NT_SUCCESS(KvxUsbHostLoad()));
    }
    static void TearDownTestSuite() { KmdfHostUnloadDriver(); }

    void SetUp() override
    {
        // Port 0 lets the system choose a free one, which is why the settings below take the
        // number from bus.port().
        ASSERT_TRUE(bus.start(0));
        itf = std::make_unique<usbif::Interface>();
        ASSERT_TRUE(itf->attach(bus.port()));
        ASSERT_TRUE(NT_SUCCESS(KmdfHostAddUsbDevice(itf->backend(), &device)));
        // SerialNumber=12345 matches the interface that reports "0012345". 9999999 is no real
        // number here: it opens whichever interface is present. No interface has 4242, and [empty]
        // leaves the number out.
        kvxtest::write_ini("[usb1]\nInterfaceType=KVX-USB\nSerialNumber=12345\n"
                           "[first]\nInterfaceType=KVX-USB\nSerialNumber=9999999\n"
                           "[missing]\nInterfaceType=KVX-USB\nSerialNumber=4242\n"
                           "[empty]\nInterfaceType=KVX-USB\n"
                           "[net1]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" +
                           std::to_string(bus.port()) + "\n");
    }
    // Taken down in reverse: the device works on the interface, which in turn is attached to the
    // bus.
    void TearDown() override
    {
        if (device)
            KmdfHostRemoveDevice(device);
        itf.reset();
        bus.stop();
    }
};

TEST_F(EndToEnd, FramesBothWaysInformationAndRemoval)
{
    int usb = kvxtest::open_channel("usb1");
    ASSERT_GE(usb, 0);
    int net = kvxtest::open_channel("net1");
    ASSERT_GE(net, 0);
    EXPECT_EQ(KVX_CANInit(usb, 0), 0);

    KVX_CAN_MSG out{0x123, 3, {1, 2, 3}};
    ASSERT_EQ(KVX_SendMsg(usb, 0, &out), 0);
    EXPECT_TRUE(kvxtest::frame_arrives(net, KVX_MT_STD_DATA, out));

    // 0x1ABCDE does not fit in 11 bits, so this direction also covers extended frames.
    KVX_CAN_MSG back{0x1ABCDE, 2, {9, 8}};
    ASSERT_EQ(KVX_SendXMsg(net, 0, &back), 0);
    EXPECT_TRUE(kvxtest::frame_arrives(usb, KVX_MT_EXT_DATA, back));

    EXPECT_STREQ(KVX_GetInfo(usb, KVX_INFO_SRC_INTERFACE, KVX_INFO_SERIAL), "0012345");
    EXPECT_STREQ(KVX_GetInfo(usb, KVX_INFO_SRC_DRIVER, KVX_INFO_VERSION), "v2.2.2.5");
    // The received frame and both information replies have been taken out of the ring by now.
    EXPECT_EQ(KVX_GetMSGQueueCnt(usb), 0);

    itf->unplug();
    KmdfHostSurpriseRemove(device);
    device = nullptr;
    // The library reports the loss as a message of its own, so a client learns of it in its normal
    // receive loop.
    KVX_MSG *m = KVX_Handle(usb);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_REMOVED);
    KVX_CloseChannel(usb);
    KVX_CloseChannel(net);
}

TEST_F(EndToEnd, OpenBySerialNumber)
{
    int first = kvxtest::open_channel("first");
    EXPECT_GE(first, 0);
    EXPECT_EQ(kvxtest::open_channel("usb1"), KVX_ERR_CHANNEL_ALREADY_OPEN); // the driver refuses a second opener
    // The channel is freed first, so the errors below come from the settings and not from a device
    // in use.
    KVX_CloseChannel(first);
    EXPECT_EQ(kvxtest::open_channel("missing"), KVX_ERR_NO_INTERFACE_PRESENT);
    EXPECT_EQ(kvxtest::open_channel("empty"), KVX_ERR_WRONG_PARAMETERS);
}

} // namespace
