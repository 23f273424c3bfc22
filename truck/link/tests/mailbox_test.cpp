// CANopen through the vehicle manager's mailbox: the frames the program
// places, expedited and block transfers with the simulated devices behind
// the simulated vehicle manager, and the injected faults (silence, abort,
// wrong echo), which end in a time-out or an abort and never in success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include <trucksim/mailbox.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "link_env.h"
#include "truck/DeviceContract.h"
#include "truck/ErgIf.h"
#include "truck/MailboxCanopen.h"

namespace {

constexpr std::uint16_t kMailbox = 0x2000;
constexpr std::uint16_t kBlockArea = 0x2100;

class Mailbox : public ::testing::Test {
protected:
    Mailbox() : peer(vm), box(vm, kMailbox, kBlockArea)
    {
        api.port.attach(&peer);
        g_pComm = &comm;
        g_pErgIf = &erg;
        g_vmMailboxAddress = kMailbox;
        mailbox.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    }
    void SetUp() override
    {
        ASSERT_TRUE(comm.Open());
        g_commType = 2;
        ASSERT_TRUE(erg.ReadAddressTable());
    }

    LinkState state;
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    trucksim::VmMailbox box;
    CComm comm;
    CErgIf erg;
    CMailboxCanopen mailbox;
};

TEST(MailboxFrame, IdentifierBytesOfNodeOne)
{
    std::uint8_t frame[10];
    CMailboxCanopen::SdoFrame(1, 0x40, 0x1018, 2, 0, frame);
    EXPECT_EQ(frame[0], 0xC4);
    EXPECT_EQ(frame[1], 0x28);
    EXPECT_EQ((frame[0] << 3 | frame[1] >> 5), 0x621);
    EXPECT_EQ(frame[3], 0x18);
    EXPECT_EQ(frame[4], 0x10);
    EXPECT_EQ(frame[5], 2);
}

TEST_F(Mailbox, ExpeditedUploadAndDownload)
{
    auto& device = box.addDevice(3);
    device.values[{0x1018, 2}] = 0x12345678;
    std::uint32_t value = 0;
    ASSERT_TRUE(mailbox.ExpeditedUpload(3, 0x1018, 2, value));
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_TRUE(mailbox.ExpeditedDownload(3, 0x2B, 0x3327, 0, 0xBEEF));
    EXPECT_EQ((device.values[{0x3327, 0}]), 0xBEEFu);
    EXPECT_NE(mailbox.reply[2] & 0x60, 0);
    ASSERT_TRUE(mailbox.WriteProgramGuard(3));
    EXPECT_EQ((device.values[{0x3329, 0}]), kProgramGuard);
    EXPECT_EQ(vm.read(kMailbox + 11), 0);  // the reply was taken
}

TEST_F(Mailbox, NmtCommandsGoToTheNodeWithBit5Set)
{
    box.addDevice(4);
    EXPECT_TRUE(mailbox.ResetNode(4));
    mailbox.EnterPreOperational(4);
    mailbox.StopNode(4);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> seen = {{0x81, 0x24}, {0x80, 0x24}, {0x02, 0x24}};
    EXPECT_EQ(box.nmt, seen);
    EXPECT_EQ(box.device(4)->resets, 1);
    EXPECT_EQ(state.slept, 3000);
}

TEST_F(Mailbox, BlockDownloadDeliversTheImageWhole)
{
    auto& device = box.addDevice(2);
    for (std::size_t size : {std::size_t{10}, std::size_t{889 * 2}, std::size_t{2000}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> image(size);
        std::iota(image.begin(), image.end(), static_cast<std::uint8_t>(size));
        ASSERT_TRUE(mailbox.BlockDownload(2, 0x1F50, 1, image.data(), image.size()));
        EXPECT_EQ((device.domains[{0x1F50, 1}]), image);
        EXPECT_EQ(mailbox.blockBuffer, kBlockArea);
    }
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(Mailbox, BlockUploadGivesTheDomainBack)
{
    auto& device = box.addDevice(2);
    for (std::size_t size : {std::size_t{10}, std::size_t{889}, std::size_t{2000}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> domain(size);
        std::iota(domain.begin(), domain.end(), static_cast<std::uint8_t>(size));
        device.domains[{0x332A, 1}] = domain;
        ASSERT_TRUE(mailbox.InitiateBlockUpload(2, 1));
        std::vector<std::uint8_t> got;
        int result;
        do {
            std::uint8_t block[889];
            int bytes = -1;
            result = mailbox.ReceiveUploadBlock(2, bytes, block);
            ASSERT_GE(result, 0);
            ASSERT_GE(bytes, 0);
            got.insert(got.end(), block, block + bytes);
        } while (result == 1);
        mailbox.EndBlockUpload(2);
        EXPECT_EQ(got, domain);
    }
    // No block arrives after the initiate: the block receive gives up after
    // its empty polls.
    ASSERT_TRUE(mailbox.InitiateBlockUpload(2, 1));
    device.silent = true;
    vm.write(kMailbox + 11, 0);
    state.slept = 0;
    std::uint8_t block[889];
    int bytes = 0;
    EXPECT_EQ(mailbox.ReceiveUploadBlock(2, bytes, block), -1);
    EXPECT_EQ(state.slept, 21 * 200);
}

TEST_F(Mailbox, FaultsEndInATimeOutOrAnAbort)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::CanopenDevice&);
        bool abort;  // bit 7 of reply byte 2 after the failure
        int sleptAtLeast;
    };
    const Case cases[] = {
        {"silent", [](trucksim::CanopenDevice& d) { d.silent = true; }, false, 12000},
        {"abort", [](trucksim::CanopenDevice& d) { d.abortObject = {0x1F50, 1}; }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trucksim::CanopenDevice& device = box.addDevice(5);
        device = trucksim::CanopenDevice(5);
        c.inject(device);
        state.slept = 0;
        std::vector<std::uint8_t> image(100, 0x5A);
        EXPECT_FALSE(mailbox.BlockDownload(5, 0x1F50, 1, image.data(), image.size()));
        EXPECT_EQ((mailbox.reply[2] & 0x80) != 0, c.abort);
        EXPECT_GE(state.slept, c.sleptAtLeast);
        EXPECT_LT(state.slept, 13000);
        EXPECT_TRUE((device.domains.count({0x1F50, 1})) == 0);
    }
}

TEST_F(Mailbox, AWrongEchoIsNotTakenAsAValue)
{
    auto& device = box.addDevice(6);
    device.values[{0x1018, 2}] = 7;
    device.wrongEcho = true;
    std::uint32_t value = 0;
    // The reply's command byte is not an upload response.
    EXPECT_FALSE(mailbox.ExpeditedUpload(6, 0x1018, 2, value));
    EXPECT_EQ(value, 0u);
}

}  // namespace

namespace {

// A whole program download of a device from a package made by zip.
class PackageLoad : public Mailbox {
protected:
    void SetUp() override
    {
        Mailbox::SetUp();
        dir = std::filesystem::path(linktest::stateDir()) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        for (auto [name, size] : {std::pair{"os.bin", 2500}, std::pair{"app.cpkg", 1778}}) {
            std::string bytes(size, '\0');
            for (int i = 0; i < size; ++i)
                bytes[i] = static_cast<char>(i * 7 + size);
            std::ofstream(dir / name, std::ios::binary) << bytes;
            images.emplace_back(bytes.begin(), bytes.end());
        }
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q PKG.ZIP os.bin app.cpkg").c_str()), 0);
        device = &box.addDevice(7);
        device->values[{0x1F56, 1}] = 0x11;
        device->values[{0x1F56, 2}] = 0x22;
        mailbox.deviceNodes = {0x27};
    }
    bool Load() { return mailbox.LoadPackage((dir / "PKG.ZIP").string(), 7); }

    std::filesystem::path dir;
    std::vector<std::vector<std::uint8_t>> images;
    trucksim::CanopenDevice* device = nullptr;
};

TEST_F(PackageLoad, TheDeviceFlashHoldsBothImages)
{
    device->flashStatus = {0x01, 0x01, 0x00};
    ASSERT_TRUE(Load());
    EXPECT_EQ((device->domains[{0x1F50, 1}]), images[0]);
    EXPECT_EQ((device->domains[{0x1F50, 2}]), images[1]);
    EXPECT_EQ(state.messages, std::vector<std::string>{"Download Success."});
    EXPECT_EQ((device->values[{0x1F51, 1}]), 1u);  // started
    EXPECT_EQ(box.nmt.front(), (std::pair<std::uint8_t, std::uint8_t>{0x02, 0x27}));
    EXPECT_EQ(box.nmt.back(), (std::pair<std::uint8_t, std::uint8_t>{0x80, 0x27}));
}

TEST_F(PackageLoad, FaultsStopWithTheirMessageAndNeverSucceed)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::CanopenDevice&);
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"silent", [](trucksim::CanopenDevice& d) { d.silent = true; },
         {"Could not read Program Software Identification Object."}},
        {"abort on stop", [](trucksim::CanopenDevice& d) { d.abortObject = {0x1F51, 1}; },
         {"Abort SDO received to Stop request", "Could not read Stop program."}},
        {"abort on the image", [](trucksim::CanopenDevice& d) { d.abortObject = {0x1F50, 1}; }, {"OS not loaded."}},
        {"wrong echo", [](trucksim::CanopenDevice& d) { d.wrongEcho = true; },
         {"Could not read Program Software Identification Object."}},
        {"flashing forever", [](trucksim::CanopenDevice& d) { d.flashStatus.assign(7, 0x01); },
         {"Device could not flash software. Download failed."}},
        {"crc error", [](trucksim::CanopenDevice& d) { d.flashStatus = {0x06}; }, {"CRC error during flash."}},
        {"identification not 0", [](trucksim::CanopenDevice& d) { d.identificationAfterLoad = 5; },
         {"File did not load correctly. Download failed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *device = trucksim::CanopenDevice(7);
        device->values[{0x1F56, 1}] = 0x11;
        device->values[{0x1F56, 2}] = 0x22;
        c.inject(*device);
        state.messages.clear();
        state.slept = 0;
        EXPECT_FALSE(Load());
        EXPECT_EQ(state.messages, c.messages);
    }
}

TEST_F(PackageLoad, AProgramWithoutIdentificationIsSkippedAndOtherFilesAreRefused)
{
    device->values[{0x1F56, 1}] = 0xFFFFFFFFu;
    ASSERT_TRUE(Load());
    EXPECT_EQ((device->domains.count({0x1F50, 1})), 0u);
    EXPECT_EQ((device->domains[{0x1F50, 2}]), images[1]);

    state.messages.clear();
    EXPECT_FALSE(mailbox.LoadPackage((dir / "app.cpkg").string(), 7));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Could not extract files from software package."});
}

}  // namespace
