// QCOW2 against qemu-img and qemu-io: images qemu makes (both versions, any
// cluster size, compressed and zero clusters) read back as qemu's own raw
// conversion; images we make pass qemu's check and compare equal to their
// source, with zero clusters left unallocated.
#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"

#include <nlohmann/json.hpp>

using namespace disk_test;

namespace {

constexpr uint64_t kQcow2Size = 9 * MiB + 2560;

// Data at odd byte offsets, across cluster borders and in the last sector.
const char* const kQcow2Writes[] = {"-P 0xab 1000 70000", "-P 0x3c 1048000 3000", "-P 0x5e 4194303 2097154",
                                    "-P 0x11 9437500 2000"};

struct Input {
    const char* name;
    const char* options;
    bool compress; // converted with -c from a qcow2 of the same options
    const char* zeroWrite; // qemu-io "write -z" over part of the data, or null
};

class QemuQcow2Input : public ::testing::TestWithParam<Input> { };

TEST_P(QemuQcow2Input, ReadsAsQemuConvertsIt)
{
    const Input& in = GetParam();
    TempDir dir;
    std::string image = dir.Path("in.qcow2"), raw = dir.Path("qemu.raw");
    std::string made = in.compress ? dir.Path("plain.qcow2") : image;
    ASSERT_EQ(RunCommand("qemu-img create -q -f qcow2 -o " + std::string(in.options) + " " + made + " " +
                         std::to_string(kQcow2Size)),
              0);
    for (const char* w : kQcow2Writes)
        ASSERT_EQ(RunCommand("qemu-io -f qcow2 -c 'write " + std::string(w) + "' " + made), 0) << w;
    if (in.zeroWrite) {
        ASSERT_EQ(RunCommand("qemu-io -f qcow2 -c 'write -z " + std::string(in.zeroWrite) + "' " + made), 0);
    }
    if (in.compress) {
        ASSERT_EQ(RunCommand("qemu-img convert -c -f qcow2 -O qcow2 -o " + std::string(in.options) + " " + made + " " +
                             image),
                  0);
    }
    ASSERT_EQ(RunCommand("qemu-img convert -f qcow2 -O raw " + image + " " + raw), 0);
    auto expect = ReadAll(raw);

    CQCOW2V3File ours;
    ASSERT_EQ(ours.Open(dux_formats::Utf8ToWide(image).c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    EXPECT_EQ(ours.GetCapacityInSectors() * 512, expect.size());
    auto all = ReadWholeImage(ours, 100);
    ASSERT_EQ(all.size(), expect.size());
    EXPECT_TRUE(all == expect);
}

INSTANTIATE_TEST_SUITE_P(Qcow2, QemuQcow2Input,
                         ::testing::Values(Input{"v2_4k", "compat=0.10,cluster_size=4096", false, nullptr},
                                           Input{"v2_64k", "compat=0.10", false, nullptr},
                                           Input{"v2_2m", "compat=0.10,cluster_size=2M", false, nullptr},
                                           Input{"v3_512", "compat=1.1,cluster_size=512", false, nullptr},
                                           Input{"v3_4k", "compat=1.1,cluster_size=4096", false, nullptr},
                                           Input{"v3_64k", "compat=1.1", false, nullptr},
                                           Input{"v3_2m", "compat=1.1,cluster_size=2M", false, nullptr},
                                           Input{"v2_64k_compressed", "compat=0.10", true, nullptr},
                                           Input{"v3_4k_compressed", "compat=1.1,cluster_size=4096", true, nullptr},
                                           Input{"v3_2m_compressed", "compat=1.1,cluster_size=2M", true, nullptr},
                                           Input{"v3_64k_zero", "compat=1.1", false, "4194304 1048576"},
                                           Input{"v3_4k_zero", "compat=1.1,cluster_size=4096", false, "0 65536"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that would convert into an incomplete or wrong disk are refused.
TEST(QemuQcow2Refused, BackingFileAndEncryption)
{
    TempDir dir;
    std::string base = dir.Path("base.qcow2");
    ASSERT_EQ(RunCommand("qemu-img create -q -f qcow2 " + base + " 4M"), 0);
    struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"child", "qemu-img create -q -f qcow2 -b " + base + " -F qcow2 " + dir.Path("child.qcow2")},
        {"luks", "qemu-img create -q -f qcow2 --object secret,id=s,data=pw -o "
                 "encrypt.format=luks,encrypt.key-secret=s,encrypt.iter-time=100 " +
                     dir.Path("luks.qcow2") + " 4M"},
        {"extl2", "qemu-img create -q -f qcow2 -o extended_l2=on " + dir.Path("extl2.qcow2") + " 4M"},
    };
    for (auto& c : cases) {
        // qemu-img times its key derivation by CPU usage, which it cannot
        // measure on a busy machine ("Unable to get accurate CPU usage"):
        // that case is tried again.
        std::string said;
        int status = 1;
        for (int attempt = 0; attempt < 5 && status != 0; ++attempt)
            status = RunCommand(c.command + " 2>&1", &said);
        ASSERT_EQ(status, 0) << c.command << "\n" << said;
        CQCOW2V3File image;
        EXPECT_EQ(image.Open(dir.WPath(std::string(c.name) + ".qcow2").c_str()).Code(), ImageStatus::NotSupported)
            << c.name;
        EXPECT_FALSE(LastError(image).empty());
    }
}

template <class T> void CheckOurOutput(const char* chunkName, uint32_t chunk)
{
    TempDir dir;
    std::string src = dir.Path("src.raw"), out = dir.Path("out.qcow2");
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(kQcow2Size)), 0);
    for (const char* w : kQcow2Writes)
        ASSERT_EQ(RunCommand("qemu-io -f raw -c 'write " + std::string(w) + "' " + src), 0) << w;
    {
        CRawImageFile in;
        ASSERT_EQ(in.Open(dux_formats::Utf8ToWide(src).c_str()).Code(), 0);
        T image;
        ASSERT_EQ(image.Create(dux_formats::Utf8ToWide(out).c_str(), in.GetCapacityInSectors()).Code(), 0);
        ASSERT_EQ(CopyImage(in, image, chunk), 0);
    }
    std::string text;
    EXPECT_EQ(RunCommand("qemu-img check -f qcow2 " + out, &text), 0) << chunkName << text;
    EXPECT_EQ(text.find("leak"), std::string::npos) << text;
    EXPECT_EQ(RunCommand("qemu-img compare -f raw -F qcow2 " + src + " " + out, &text), 0) << text;
    // Clusters that hold only zeros in the source stay unallocated.
    ASSERT_EQ(RunCommand("qemu-img map --output=json -f qcow2 " + out, &text), 0);
    uint64_t allocated = 0;
    for (auto& extent : nlohmann::json::parse(text))
        if (extent["data"].get<bool>())
            allocated += extent["length"].get<uint64_t>();
    // The writes touch clusters 0-1, 15-16, 63-96 and 144 (64 KiB each, the last
    // one partial); chunks that straddle a border may allocate a neighbour.
    EXPECT_LE(allocated, 45 * 65536u) << text;
    EXPECT_GE(allocated, 38 * 65536u) << text;
}

TEST(OurQcow2, Version2PassesCheckAndCompare) { CheckOurOutput<CQCOW2File>("128", 128); }
TEST(OurQcow2, Version3PassesCheckAndCompare) { CheckOurOutput<CQCOW2V3File>("128", 128); }
TEST(OurQcow2, OddChunksPassCheckAndCompare) { CheckOurOutput<CQCOW2V3File>("100", 100); }

} // namespace
