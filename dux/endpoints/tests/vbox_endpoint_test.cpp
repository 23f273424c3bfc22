// The VirtualBox endpoint: its Base64 text, the read replies it refuses, and a
// whole conversion of qemu-made images into a new machine of the simulated
// VirtualBox web service and back.
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/Base64.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/job/DiskCopy.h"
#include "dux/formats/tests/TestSupport.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace VMConverter;
using disk_test::TempDir;

namespace {

// Checks the VirtualBox endpoint from its text encoding up to whole disks. The Base64 test stands
// alone; the fixture tests share a simulated web service, a converter connected to it and the id
// of the machine last created. Data goes out through one endpoint per disk, and the converter's
// CloseIO then attaches the media to the machine, so nothing is checked on the machine before that
// call. To read back, the machine is listed again and its disks are opened by their location. The
// last test runs every step without a usable bridge library.
TEST(Base64, SizesPaddingAndRefusals)
{
    // 512 bytes leave two over after 170 groups of three, hence 171 groups of four characters,
    // 684. 1536 divides by three, giving 512 groups, 2048 characters and no padding.
    std::vector<uint8_t> sector(512, 0x5a), three(1536, 0xa5);
    const std::string one = dux_formats::Base64Encode(sector.data(), sector.size());
    EXPECT_EQ(one.size(), 684u);
    EXPECT_EQ(one.back(), '='); // 170 groups and two bytes: one "="
    EXPECT_NE(one[682], '=');
    const std::string more = dux_formats::Base64Encode(three.data(), three.size());
    EXPECT_EQ(more.size(), 2048u);
    EXPECT_EQ(more.find('='), std::string::npos);

    std::vector<uint8_t> back(512);
    size_t decoded = 0;
    // Line breaks, as the service sends them, are ignored.
    std::string wrapped = one;
    // The step is 78, not 76, because each inserted line break adds two characters: breaks go in
    // at 76, 154, 232 and so on, leaving lines of 76.
    for (size_t at = 76; at < wrapped.size(); at += 78)
        wrapped.insert(at, "\r\n");
    ASSERT_TRUE(dux_formats::Base64Decode(wrapped, back.data(), back.size(), decoded));
    EXPECT_EQ(decoded, 512u);
    EXPECT_EQ(back, sector);
    // The output size is exactly the two bytes the text holds, so a decoder that demanded room for
    // the full group of three would fail here.
    EXPECT_TRUE(dux_formats::Base64Decode("TWE=", back.data(), 2, decoded));
    EXPECT_EQ(decoded, 2u);
    // In order: an incomplete group, a character outside the alphabet, padding before a data
    // character, data after the padding, and padding at the start.
    for (const char* bad : {"TWE", "T!E=", "TW=E", "TWE=TWE=", "=TWE"})
        EXPECT_FALSE(dux_formats::Base64Decode(bad, back.data(), back.size(), decoded)) << bad;
    EXPECT_FALSE(dux_formats::Base64Decode(more, back.data(), back.size(), decoded)); // more than fits
}

// Both tools are needed: one creates and compares the images, the other writes the patterns into
// them.
bool HaveQemu()
{
    return !w32::testing::findProgram("qemu-img").empty() && !w32::testing::findProgram("qemu-io").empty();
}

// Returns the raw status of std::system, so callers compare it with 0 only. The tools' own output
// is discarded; a failure shows as the status alone.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class VBoxEndpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_service.start(0));
        // The port is known only once the service has started, and the variable must be set before
        // Connection, which is why the member is an optional filled here.
        m_bridgePort.emplace("VBOXBRIDGE_PORT", std::to_string(m_service.port()));
        ASSERT_TRUE(m_converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    }
    // Creates the machine in the service and leaves its id in m_vmId, which the endpoints and
    // Listed take. A failed creation is reported but does not stop the caller, as EXPECT is not
    // fatal.
    std::shared_ptr<OracleVM> NewVM(const wchar_t* name)
    {
        auto vm = std::make_shared<OracleVM>();
        vm->m_name = name;
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 1024;
        vm->m_guestFamily = 1;
        vm->m_osTypeId = "Windows10_64";
        std::wstring id;
        EXPECT_TRUE(m_converter.CreateVM(vm, id));
        m_vmId = id;
        return vm;
    }
    // Connects anew and fetches the list, so the result describes what the service holds, not the
    // object the test filled in. An unknown id gives a null pointer, since operator[] inserts an
    // empty entry; callers assert on it first.
    std::shared_ptr<VM> Listed(const std::wstring& id)
    {
        EXPECT_TRUE(m_converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(m_converter.GetVMListInfo(vms));
        return vms[id];
    }

    vboxweb::Service m_service;
    OracleVBoxConverter m_converter;
    std::wstring m_vmId;
    TempDir m_dir;
    std::optional<w32::testing::ScopedEnv> m_bridgePort;
};

TEST_F(VBoxEndpoint, QemuImagesIntoANewMachineAndBack)
{
    if (!HaveQemu())
        GTEST_SKIP() << "no qemu-img/qemu-io (package qemu-utils)";
    const std::string system = m_dir.Path("system.vhdx"), data = m_dir.Path("data.vhdx");
    ASSERT_EQ(Shell("qemu-img create -q -f vhdx " + system + " 6M"), 0);
    // Two written runs, at 0 to 1 MiB and at 4 to 4.5 MiB of 6 MiB, with unwritten space between
    // and after them.
    ASSERT_EQ(Shell("qemu-io -f vhdx -c 'write -P 0xab 0 1M' -c 'write -P 0x3c 4M 512k' " + system), 0);
    ASSERT_EQ(Shell("qemu-img create -q -f vhdx " + data + " 3M"), 0);
    // Starts at sector 3 and ends at byte 71536, 368 bytes into sector 139, so the data's end does
    // not fall on a sector boundary.
    ASSERT_EQ(Shell("qemu-io -f vhdx -c 'write -P 0x11 1536 70000' " + data), 0);

    auto vm = NewVM(L"Target");
    // The source is the real file read here; the name is the Windows path handed to the output.
    // Only its base name survives: C:\src\system.vhdx becomes system.vdi in the machine's Disks
    // folder.
    struct Item {
        std::string source;
        const wchar_t* name;
        ImageFileType type;
    } items[] = {{system, L"C:\\src\\system.vhdx", IMAGE_TYPE_VDI_PREALLOCATED},
                 {data, L"C:\\src\\data.vhdx", IMAGE_TYPE_VDI_GROWABLE}};
    for (const auto& item : items) {
        LocalDisk input(nullptr);
        ASSERT_EQ(input.CreateInputImage(dux_formats::Utf8ToWide(item.source), nullptr).Code(), 0);
        OracleVBoxDisk output(&m_converter, m_vmId, vm.get());
        std::wstring path = item.name;
        ASSERT_EQ(output.CreateOutputImage(path, input.GetSectorCount(), item.type, nullptr).Code(), 0);
        CopyOutcome outcome = CopyDisk(input, output, 96, {}); // chunks that do not divide the disk
        ASSERT_EQ(outcome.end, CopyEnd::Completed) << ToUtf8(outcome.error.Reason());
    }
    ASSERT_TRUE(m_converter.CloseIO());

    auto machine = m_service.Machines().back();
    EXPECT_EQ(machine.controllers, (std::vector<std::string>{"Controller0/SATA"}));
    ASSERT_EQ(machine.attachments.size(), 2u);
    const std::string folder = "C:\\Users\\vbox\\VirtualBox VMs\\Target\\Disks\\";
    // Attachments follow the order in which the outputs were made, on ports 0 and 1 of a single
    // controller.
    EXPECT_EQ(machine.attachments[0].mediumLocation, folder + "system.vdi");
    EXPECT_EQ(machine.attachments[0].port, 0);
    EXPECT_EQ(machine.attachments[1].mediumLocation, folder + "data.vdi");
    EXPECT_EQ(machine.attachments[1].port, 1);
    // The growable medium is compacted once, the preallocated one not at all.
    for (const auto& medium : m_service.Media()) {
        if (medium.location == folder + "system.vdi") {
            EXPECT_EQ(medium.compactions, 0);
        }
        if (medium.location == folder + "data.vdi") {
            EXPECT_EQ(medium.compactions, 1);
        }
    }
    // The service's backing file holds plain sectors despite the .vdi name, so it is compared as
    // raw. A status of 0 means equal contents.
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx -F raw " + system + " " + m_service.MediumFile(folder + "system.vdi")),
              0);
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx -F raw " + data + " " + m_service.MediumFile(folder + "data.vdi")), 0);

    // Back out of VirtualBox through the endpoint as an input.
    auto listed = Listed(m_vmId);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->m_disks.size(), 2u);
    OracleVBoxDisk input(&m_converter, L"", listed.get());
    // The location without its extension is a prefix of a real one and must not match; the full
    // location opens next.
    EXPECT_EQ(input.CreateInputImage(L"C:\\Users\\vbox\\VirtualBox VMs\\Target\\Disks\\system", nullptr).Code(), 2);
    ASSERT_EQ(input.CreateInputImage(dux_formats::Utf8ToWide(folder + "system.vdi"), nullptr).Code(), 0);
    EXPECT_EQ(input.GetSectorCount(), (6u << 20) / 512);
    LocalDisk copy(nullptr);
    std::wstring out = m_dir.WPath("back.img");
    ASSERT_EQ(copy.CreateOutputImage(out, input.GetSectorCount(), IMAGE_TYPE_RAW, nullptr).Code(), 0);
    CopyOutcome outcome = CopyDisk(input, copy, 128, {});
    ASSERT_EQ(outcome.end, CopyEnd::Completed);
    // The copy is flushed before another process reads the file.
    ASSERT_EQ(copy.Flush().Code(), 0);
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx -F raw " + system + " " + dux_formats::WideToUtf8(out)), 0);
}

TEST_F(VBoxEndpoint, EmptyReplyReadsZerosAndAShortReplyFails)
{
    auto vm = NewVM(L"Short");
    OracleVBoxDisk output(&m_converter, m_vmId, vm.get());
    std::wstring path = L"short.vhdx";
    ASSERT_EQ(output.CreateOutputImage(path, 8, IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 0);
    std::vector<uint8_t> pattern(1024, 0x77);
    // Fills the last two of the eight sectors, 6 and 7; the reads below start at 8, 7 and 6 in
    // turn, each asking for two sectors.
    ASSERT_EQ(output.Write(pattern.data(), 6, 2, false).Code(), 0);
    ASSERT_TRUE(m_converter.CloseIO());

    auto listed = Listed(m_vmId);
    ASSERT_TRUE(listed);
    OracleVBoxDisk input(&m_converter, L"", listed.get());
    ASSERT_EQ(input.CreateInputImage(listed->m_disks[0]->m_path, nullptr).Code(), 0);
    // The filler byte and the false flag differ from the expected result, so a Read that left
    // either untouched would be noticed.
    std::vector<uint8_t> buffer(1024, 0xee);
    uint32_t delivered = 0;
    bool allZero = false;
    uint64_t first = 8; // at the end of the medium the service returns no data
    ASSERT_EQ(input.Read(buffer.data(), first, 2, delivered, allZero).Code(), 0);
    EXPECT_TRUE(allZero);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0)); // zeros, not the last chunk's bytes
    first = 7; // one sector left: the reply is short
    const dux::Error shortRead = input.Read(buffer.data(), first, 2, delivered, allZero);
    EXPECT_EQ(shortRead.Code(), 1);
    EXPECT_EQ(shortRead.Reason(), L"The VirtualBox host did not read the medium at sector 7: the reply holds 512 "
                                  L"bytes of 1024 or is not Base64");
    // The same endpoint reads on after the failure: a short reply does not spoil the open medium.
    first = 6;
    ASSERT_EQ(input.Read(buffer.data(), first, 2, delivered, allZero).Code(), 0);
    EXPECT_FALSE(allZero);
    EXPECT_EQ(buffer, pattern);
    const dux::Error repeated = input.ToRepeat();
    EXPECT_EQ(repeated.Code(), 1);
    EXPECT_EQ(repeated.Reason(), L"a VirtualBox medium is not opened again");
    EXPECT_EQ(input.Synchronization(L"", nullptr, nullptr).Code(), 19);
}

TEST_F(VBoxEndpoint, AFaultAtTheSecondOfThreeAttachmentsStopsWithItsText)
{
    auto vm = NewVM(L"Three");
    for (const wchar_t* name : {L"a.vhdx", L"b.vhdx", L"c.vhdx"}) {
        // Each endpoint is gone at the end of its turn, yet its medium still waits for attachment:
        // that happens in CloseIO, where the fault below strikes.
        OracleVBoxDisk output(&m_converter, m_vmId, vm.get());
        std::wstring path = name;
        ASSERT_EQ(output.CreateOutputImage(path, 16, IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 0);
    }
    // The fault hits the second attach call, so the first disk is attached before it.
    m_service.AddFault({vboxweb::Fault::SoapFault, "IMachine_attachDevice", 2, "Port 1 is busy. Try another"});
    VMConverter::testing::LogCapture log;
    EXPECT_FALSE(m_converter.CloseIO());
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::OracleVBoxConverter::CloseIO: SOAP subcode: "));
    std::wstring text;
    ASSERT_TRUE(m_converter.GetLastError(text));
    // The error text kept for the user ends before the first full stop of the service's message.
    EXPECT_EQ(text, L"Port 1 is busy");
    // The first attachment stays in place, and the third disk is not attached after the failure.
    EXPECT_EQ(m_service.Machines().back().attachments.size(), 1u);
}

TEST(VBoxEndpointWithoutBridge, FailsEveryStep)
{
    OracleVBoxConverter converter("/nonexistent/libvboxbridge.so");
    auto vm = std::make_shared<OracleVM>();
    auto disk = std::make_shared<OracleHardDisk>();
    disk->m_path = L"C:\\a.vdi";
    // The machine lists the very path opened below, so the refusal is not for want of a matching
    // disk.
    vm->m_disks.push_back(disk);
    OracleVBoxDisk endpoint(&converter, L"m", vm.get());
    EXPECT_EQ(endpoint.CreateInputImage(L"C:\\a.vdi", nullptr).Code(), 2);
    std::wstring path = L"x.vhdx";
    EXPECT_EQ(endpoint.CreateOutputImage(path, 8, IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 1);
    std::vector<uint8_t> buffer(512);
    uint64_t first = 0;
    uint32_t delivered = 0;
    bool allZero = true;
    // Read and Write are called although both opens failed; they must return an error rather than
    // rely on an open medium.
    EXPECT_EQ(endpoint.Read(buffer.data(), first, 1, delivered, allZero).Code(), 1);
    EXPECT_EQ(endpoint.Write(buffer.data(), 0, 1, false).Code(), 1);
}

} // namespace
