// The Proxmox endpoint end to end: a VM created on the simulated node, its
// volume written over SFTP to a real OpenSSH server as raw and QCOW2 images,
// checked by qemu-img, rescanned by the node's qm, and read back.
#include "dux/endpoints/ProxmoxDisk.h"

#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/Qcow2Ssh.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using namespace VMConverter;
using sshd_peer::Auth;
using sshd_peer::Sshd;

namespace {

// The fixture joins a simulated node, which answers the management calls, to an OpenSSH server on
// this machine, which receives the volume data. Tests create a VM through the converter, take the
// volume path it fills in, and give that path to an endpoint for writing or reading. Because the
// server stores volumes in the local file system, the same path can be opened directly to compare
// the result with the source image. At 64 MiB the disk has 131072 sectors, a multiple of both
// chunk sizes used below, so no loop has a partial last chunk.
constexpr uint64_t kDiskBytes = 64ull << 20;

// Returns 0 only when the command exits with 0. The redirection binds to the last command of the
// line, so pass a single command.
int Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

using w32::testing::readFile;

// Each test gets its own server, node and source image, so logs and call records start empty.
class ProxmoxEndpoint : public ::testing::Test {
protected:
    // The order matters: the server must run before its account is given to the node and its
    // settings to the converter, and the node must be started before the converter connects. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        if (!Sshd::Skip().empty())
            GTEST_SKIP() << Sshd::Skip();
        if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        ASSERT_TRUE(sshd.Start(Auth::Password));
        proxmox_testbed::UsePeerAccount(sim, sshd);
        // The storage and node names must match those that CreateVm puts into the VM.
        sim.with([&](proxmoxsim::Model& m) {
            m.createLockPolls = 1;
            m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
            return 0;
        });
        ASSERT_TRUE(sim.start());
        converter = std::make_unique<ProxmoxConverter>(proxmox_testbed::Settings(sim, &clock, &sshd));
        ASSERT_TRUE(converter->Connection(
            std::make_shared<ProxmoxConnect>(L"127.0.0.1", FromUtf8(sshd.user()), FromUtf8(sshd.password()))));
        source = dir.file("source.raw");
        ASSERT_EQ(Quiet("qemu-img create -q -f raw " + source + " 64M"), 0);
        // Data lies at 1 to 4 MiB, in 100 KiB from 40 MiB, and in the last MiB; everything else is
        // zero. The 100 KiB piece ends inside a 64 KiB chunk, so one chunk is part data and part
        // zeros. Later tests count on these exact offsets.
        ASSERT_EQ(
            Quiet("qemu-io -f raw -c 'write -P 0xab 1M 3M' -c 'write -P 0x11 40M 100k' -c 'write -P 0x7 63M 1M' " +
                  source),
            0);
        sourceBytes = readFile(source);
        ASSERT_EQ(sourceBytes.size(), kDiskBytes);
    }

    // Creates a VM with one disk on the node and returns it with the disk's path filled in by
    // UpdateDiskPaths. It uses EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value; a failed creation therefore still returns the VM.
    std::shared_ptr<ProxmoxVM> CreateVm(int id, const std::wstring& format)
    {
        auto vm = std::make_shared<ProxmoxVM>();
        vm->m_name = L"target";
        vm->m_vmId = id;
        vm->m_node = L"pve1";
        vm->m_storage = L"local";
        vm->m_diskFormat = format;
        auto disk = std::make_shared<ProxmoxHardDisk>();
        disk->m_allocatedSize = disk->m_capacity = kDiskBytes;
        disk->m_extension = format;
        vm->m_disks.push_back(disk);
        std::wstring outId;
        EXPECT_TRUE(converter->CreateVM(vm, outId));
        converter->UpdateDiskPaths(*vm);
        return vm;
    }

    // Writes the source through the endpoint in 64 KiB chunks.
    void WriteAll(ProxmoxDisk& out)
    {
        const uint32_t chunk = 128;
        for (uint64_t sector = 0; sector < kDiskBytes / 512; sector += chunk) {
            const char* data = sourceBytes.data() + sector * 512;
            // The flag is true only when all 65536 bytes of the chunk are zero; a partly empty
            // chunk is passed as data.
            bool zero = std::string(data, chunk * 512).find_first_not_of('\0') == std::string::npos;
            // A failed ASSERT leaves only this helper, and the calling test goes on to its next
            // statement.
            ASSERT_EQ(out.Write(data, sector, chunk, zero).Code(), 0) << sector;
        }
    }

    std::string ReadAll(ProxmoxDisk& in)
    {
        // The buffer starts with bytes of value 1, which the source never holds. A Read that
        // reports success but leaves its buffer untouched, even for a stretch of zeros, makes the
        // comparison with the source fail.
        std::string back(kDiskBytes, '\1');
        const uint32_t chunk = 256;
        for (uint64_t sector = 0; sector < kDiskBytes / 512; sector += chunk) {
            // Read takes the sector by reference, so it gets a copy and the loop keeps its own
            // position.
            uint64_t first = sector;
            uint32_t delivered = 0;
            bool zero = true;
            EXPECT_EQ(in.Read(back.data() + sector * 512, first, chunk, delivered, zero).Code(), 0) << sector;
            EXPECT_EQ(delivered, chunk);
        }
        return back;
    }

    Sshd sshd;
    proxmoxsim::ProxmoxSim sim;
    VMConverter::testing::ManualClock clock;
    // Declared after the server, the node and the clock, because its settings are built from
    // pointers and references to them: members are destroyed in reverse order, so the converter
    // goes first.
    std::unique_ptr<ProxmoxConverter> converter;
    w32::testing::TempDir dir{"pxdisk"};
    std::string source, sourceBytes;
};

TEST_F(ProxmoxEndpoint, WritesRawAndQcow2VolumesThatQemuAcceptsAndReadsThemBack)
{
    struct Case {
        int vmid;
        const wchar_t* format;
        ImageFileType type;
        const char* qemuFormat;
        // Zero means a raw volume, for which the QCOW2 checks are skipped.
        int headerVersion;
    } cases[] = {
        {150, L"raw", IMAGE_TYPE_RAW, "raw", 0},
        {151, L"qcow2", IMAGE_TYPE_QCOW2_V2, "qcow2", 2},
        {152, L"qcow2", IMAGE_TYPE_QCOW2_V3, "qcow2", 3},
    };
    // The record of qm calls grows over all cases, so the expected text does too: after the second
    // case it is the rescan of 150 followed by that of 151. An exact match also proves that each
    // output caused one rescan and nothing else.
    std::string expectedCalls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmid);
        auto vm = CreateVm(c.vmid, c.format);
        std::wstring path = vm->m_disks[0]->m_path;
        ASSERT_FALSE(path.empty());
        // Both QCOW2 cases pass the same format text; the version comes from the image type given
        // to CreateOutputImage, as the header check shows.
        ProxmoxDisk out(converter.get(), vm.get(), true, c.type == IMAGE_TYPE_RAW ? L"ft_raw" : L"ft_qcow2_v3");
        ASSERT_EQ(out.CreateOutputImage(path, kDiskBytes / 512, c.type, nullptr).Code(), 0);
        WriteAll(out);
        ASSERT_EQ(out.Flush().Code(), 0);
        expectedCalls += "rescan --vmid " + std::to_string(c.vmid) + "\n";
        EXPECT_EQ(sshd.QmCalls(), expectedCalls);

        std::string file = ToUtf8(path);
        if (c.headerVersion) {
            EXPECT_EQ(Quiet("qemu-img check -q -f qcow2 " + file), 0);
            std::string header = readFile(file).substr(0, 104);
            // The version is a big-endian 32-bit number at bytes 4 to 7 of a QCOW2 header, so byte
            // 7 holds the 2 or 3.
            EXPECT_EQ(uint8_t(header[7]), c.headerVersion);
        }
        EXPECT_EQ(Quiet(std::string("qemu-img compare -q -f raw -F ") + c.qemuFormat + " " + source + " " + file), 0);

        // Read back through an input endpoint of the listed VM.
        ProxmoxDisk in(converter.get(), vm.get(), true, L"ft_raw");
        ASSERT_EQ(in.CreateInputImage(path, nullptr).Code(), 0);
        EXPECT_EQ(in.GetSectorCount(), kDiskBytes / 512);
        // The endpoint was given ft_raw in every case, yet a QCOW2 volume must still be opened as
        // QCOW2.
        EXPECT_EQ(in.Kind(), c.headerVersion ? 1 : 0);
        EXPECT_TRUE(ReadAll(in) == sourceBytes);
        converter->CloseSSH();
    }
}

TEST_F(ProxmoxEndpoint, PathsOfNoDiskAreRefusedAndARepeatReconnects)
{
    auto vm = CreateVm(160, L"raw");
    std::wstring path = vm->m_disks[0]->m_path;
    ProxmoxDisk in(converter.get(), vm.get(), true, L"ft_raw");
    // Neither a path that names no disk nor one that only contains a disk's path.
    EXPECT_EQ(in.CreateInputImage(path.substr(0, path.size() - 2), nullptr).Code(), 2);
    EXPECT_EQ(in.CreateInputImage(L"/nonexistent", nullptr).Code(), 2);

    ProxmoxDisk out(converter.get(), vm.get(), true, L"ft_raw");
    ASSERT_EQ(out.CreateOutputImage(path, kDiskBytes / 512, IMAGE_TYPE_RAW, nullptr).Code(), 0);
    // Sector 2048 is the 1 MiB mark and 1024 sectors are 512 KiB, so this writes the start of the
    // first data stretch to its own place.
    ASSERT_EQ(out.Write(sourceBytes.data() + (1 << 20), 2048, 1024, false).Code(), 0);
    EXPECT_EQ(out.ToRepeat().Code(), 0);
    ASSERT_EQ(out.Write(sourceBytes.data() + (2 << 20), 4096, 1024, false).Code(), 0); // the file kept its content
    // Writes are answered after they return: the file holds them once the
    // answers are in.
    ASSERT_TRUE(converter->Client().Drain());
    // Without a Flush the file isn't sized to the disk: it ends with the last written byte, at 2.5
    // MiB. The gaps before 1 MiB and between 1.5 and 2 MiB read as zeros.
    std::string expected((2 << 20) + 512 * 1024, '\0');
    expected.replace(1 << 20, 512 * 1024, sourceBytes, 1 << 20, 512 * 1024);
    expected.replace(2 << 20, 512 * 1024, sourceBytes, 2 << 20, 512 * 1024);
    EXPECT_TRUE(readFile(ToUtf8(path)) == expected);
    // A raw read at the end of the file gets nothing: status 1.
    uint64_t first = (3 << 20) / 512;
    uint32_t delivered = 0;
    bool zero = true;
    std::string buffer(512 * 8, '\0');
    // The read starts at sector 6144, while the file holds only 5120.
    EXPECT_EQ(out.Read(buffer.data(), first, 8, delivered, zero).Code(), 1);
    sshd.Stop();
    // With the server stopped, reconnecting fails, and the next write returns an error itself
    // instead of leaving it for a later answer.
    EXPECT_EQ(out.ToRepeat().Code(), -1);
    EXPECT_EQ(out.Write(sourceBytes.data(), 0, 8, false).Code(), 4);
}

// Only data crosses the wire: a new raw volume gets the data pieces and is
// sized to the disk at Flush (the zeros stay holes), and a QCOW2 volume read
// as input tells the copy which clusters hold nothing.
TEST_F(ProxmoxEndpoint, ZerosStayOffTheWireBothWays)
{
    auto vm = CreateVm(170, L"raw");
    std::wstring path = vm->m_disks[0]->m_path;
    {
        ProxmoxDisk out(converter.get(), vm.get(), true, L"ft_raw");
        ASSERT_EQ(out.CreateOutputImage(path, kDiskBytes / 512, IMAGE_TYPE_RAW, nullptr).Code(), 0);
        // A newly created raw output promises that untouched ranges read as zero, which is what
        // allows zero chunks to be left out. The input endpoint below makes no such promise.
        EXPECT_TRUE(out.UnwrittenReadsZero());
        WriteAll(out);
        ASSERT_EQ(out.Flush().Code(), 0);
    }
    converter->CloseSSH();
    EXPECT_TRUE(readFile(ToUtf8(path)) == sourceBytes);
    // Matches the write lines in the SFTP server's log; the second group is the length of one
    // write.
    std::regex write(R"(write "[^"]*" \(handle \d+\) off (\d+) len (\d+))");
    const std::string log = sshd.SftpLog();
    uint64_t sent = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it)
        sent += std::stoull((*it)[2].str());
    // The sum must be exactly 4296704 bytes. The chunk that holds the end of the 100 KiB piece is
    // sent without its 28 KiB of zeros, although its zero flag is false, and nothing is sent
    // twice.
    EXPECT_EQ(sent, uint64_t((3 << 20) + 100 * 1024 + (1 << 20)));

    const std::string volume = ToUtf8(path) + ".qcow2";
    ASSERT_EQ(Quiet("qemu-img convert -f raw -O qcow2 " + source + " " + volume), 0);
    // The VM's disk must name the new file first, since an input path that belongs to no disk of
    // the VM is refused.
    vm->m_disks[0]->m_path = FromUtf8(volume);
    vm->m_disks[0]->m_extension = L"qcow2";
    ProxmoxDisk in(converter.get(), vm.get(), true, L"");
    ASSERT_EQ(in.CreateInputImage(FromUtf8(volume), nullptr).Code(), 0);
    EXPECT_FALSE(in.UnwrittenReadsZero());
    const uint64_t total = kDiskBytes / 512;
    // The answer is the length of the empty run starting at the given sector, capped by the second
    // argument: 2048 sectors up to the data at 1 MiB, 100 when only 100 are asked for, 0 inside
    // data, and 73728 from 4 to 40 MiB. These edges fall on boundaries of qemu's default 64 KiB
    // clusters, so the run lengths are exact.
    EXPECT_EQ(in.ZeroRunSectors(0, total), uint64_t(1 << 20) / 512);
    EXPECT_EQ(in.ZeroRunSectors(0, 100), 100u);
    EXPECT_EQ(in.ZeroRunSectors((1 << 20) / 512, total), 0u);
    EXPECT_EQ(in.ZeroRunSectors((4 << 20) / 512, total), uint64_t((40 << 20) - (4 << 20)) / 512);
    EXPECT_TRUE(ReadAll(in) == sourceBytes);
    converter->CloseSSH();
}

} // namespace
