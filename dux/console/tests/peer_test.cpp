// Every input format qemu-img makes, converted by the console into every
// local output type, and checked by qemu-img: the image is sound, holds the
// same disk as its input, has the input's size, and a sparse output leaves
// the input's zero blocks unallocated.
#include "dux/console/tests/RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>

using namespace console_test;

namespace {

constexpr uint64_t MiB = 1 << 20;
// Not a whole number of chunks or blocks; the zero stretch [16 MiB, 32 MiB)
// covers whole blocks of every sparse format (VHDX blocks are 16 MiB).
constexpr uint64_t kDiskSize = 40 * MiB + 7 * 512;
constexpr uint64_t kZeroFirst = 16 * MiB, kZeroEnd = 32 * MiB;

struct Input {
    const char* name;
    const char* file;
    const char* format; // qemu's driver name
    const char* convert; // qemu-img convert options that make it ("" for the raw master)
};

const Input kInputs[] = {
    {"raw", "in.raw", "raw", ""},
    {"vhd_fixed", "fixed.vhd", "vpc", "-O vpc -o subformat=fixed,force_size=on"},
    {"vhd_dynamic", "dynamic.vhd", "vpc", "-O vpc -o subformat=dynamic,force_size=on"},
    {"vhdx_fixed", "fixed.vhdx", "vhdx", "-O vhdx -o subformat=fixed"},
    {"vhdx_dynamic", "dynamic.vhdx", "vhdx", "-O vhdx -o subformat=dynamic"},
    {"qcow2_v2", "v2.qcow2", "qcow2", "-O qcow2 -o compat=0.10"},
    {"qcow2_v3", "v3.qcow2", "qcow2", "-O qcow2 -o compat=1.1"},
    {"qcow2_compressed", "compressed.qcow2", "qcow2", "-c -O qcow2 -o compat=1.1"},
    {"vdi_static", "static.vdi", "vdi", "-O vdi -o static=on"},
    {"vdi_dynamic", "dynamic.vdi", "vdi", "-O vdi -o static=off"},
    {"vmdk_sparse", "sparse.vmdk", "vmdk", "-O vmdk -o subformat=monolithicSparse"},
    {"vmdk_flat", "flat.vmdk", "vmdk", "-O vmdk -o subformat=monolithicFlat"},
    {"vmdk_stream", "stream.vmdk", "vmdk", "-O vmdk -o subformat=streamOptimized"},
};

struct Output {
    const char* keyword;
    const char* extension;
    const char* format;
    bool sparse;
    bool checkable; // qemu-img check knows the format
};

const Output kOutputs[] = {
    {"ft_raw", ".img", "raw", false, false},
    {"ft_raw_kvm", ".raw", "raw", false, false},
    {"ft_vhd_pre_allocated", ".vhd", "vpc", false, false},
    {"ft_vhd_growable", ".vhd", "vpc", true, false},
    {"ft_vhdx_growable", ".vhdx", "vhdx", true, true},
    {"ft_vhdx_pre_allocated", ".vhdx", "vhdx", false, true},
    {"ft_qcow2", ".qcow2", "qcow2", true, true},
    {"ft_qcow2_v3", ".qcow2", "qcow2", true, true},
    {"ft_vdi_growable", ".vdi", "vdi", true, true},
    {"ft_vdi_pre_allocated", ".vdi", "vdi", false, true},
    {"ft_vmdk_ws_pre_allocated", ".vmdk", "vmdk", false, true},
    {"ft_vmdk_ws_growable", ".vmdk", "vmdk", true, true},
    {"ft_vmdk_so", ".vmdk", "vmdk", true, true},
    {"ft_vmdk_esx_pre_allocated", ".vmdk", "vmdk", false, true},
};

// qemu reads a VHD's size from its geometry unless told to take the size
// the footer states, which is the size every other reader takes.
std::string ImageOpts(const std::string& path, const std::string& format)
{
    return "driver=" + format + (format == "vpc" ? ",force_size_calc=current_size" : "") + ",file.filename=" + path;
}

uint64_t VirtualSize(const std::string& path, const std::string& format)
{
    std::string text;
    if (Shell("qemu-img info --output=json --image-opts " + ImageOpts(path, format), &text) != 0)
        return 0;
    return nlohmann::json::parse(text)["virtual-size"].get<uint64_t>();
}

class Inputs {
public:
    static Inputs& Get()
    {
        static Inputs inputs;
        return inputs;
    }
    std::string Path(const Input& input) const { return dir.Path(input.file); }
    std::string error;

private:
    Inputs()
    {
        std::string master = dir.Path("in.raw");
        std::string out;
        if (Shell("qemu-img create -f raw " + master + " " + std::to_string(kDiskSize), &out) != 0) {
            error = out;
            return;
        }
        const char* writes[] = {"write -P 0xab 0 64k", "write -P 0x11 1049088 4096", "write -P 0xcd 33M 64k",
                                "write -P 0x5a 41946112 512"};
        for (const char* w : writes)
            if (Shell("qemu-io -f raw -c '" + std::string(w) + "' " + master, &out) != 0) {
                error = out;
                return;
            }
        for (const Input& input : kInputs) {
            if (*input.convert == '\0')
                continue;
            if (Shell("qemu-img convert -f raw " + std::string(input.convert) + " " + master + " " + Path(input),
                      &out) != 0)
                error += out;
        }
    }
    TempDir dir;
};

using Pair = std::tuple<Input, Output>;

class Conversion : public ::testing::TestWithParam<Pair> { };

} // namespace

TEST_P(Conversion, QemuAgrees)
{
    const Input& input = std::get<0>(GetParam());
    const Output& output = std::get<1>(GetParam());
    Inputs& inputs = Inputs::Get();
    ASSERT_EQ(inputs.error, "");

    TempDir dir;
    std::string target = dir.Path(std::string("out") + output.extension);
    RunResult run = RunConsoleProgram({"convert", "in_file_name=" + inputs.Path(input), "out_file_name=" + target,
                                       std::string("out_file_type=") + output.keyword},
                                      dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("100 %\nConverted successfully!\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    std::string text;
    if (output.checkable) {
        EXPECT_EQ(Shell(std::string("qemu-img check -f ") + output.format + " " + target, &text), 0) << text;
    }
    EXPECT_EQ(Shell("qemu-img compare --image-opts " + ImageOpts(inputs.Path(input), input.format) + " " +
                        ImageOpts(target, output.format),
                    &text),
              0)
        << text;
    EXPECT_NE(text.find("Images are identical"), std::string::npos) << text;
    // Every input holds the master's size (qemu-img compare would pass a
    // longer output whose tail reads as zeros). A VDI image states its size
    // in whole 1 MiB blocks.
    uint64_t expected = std::string(output.format) == "vdi" ? (kDiskSize + MiB - 1) / MiB * MiB : kDiskSize;
    EXPECT_EQ(VirtualSize(target, output.format), expected);

    if (!output.sparse)
        return;
    if (std::string(output.format) == "vhdx") {
        // qemu maps every VHDX byte as data; the file size tells: the
        // metadata area and the two 16 MiB blocks that hold data.
        EXPECT_LE(fs::file_size(target), 4 * MiB + 2 * 16 * MiB);
        return;
    }
    ASSERT_EQ(Shell("qemu-img map --output=json --image-opts " + ImageOpts(target, output.format), &text), 0) << text;
    uint64_t allocatedInHole = 0;
    for (const auto& range : nlohmann::json::parse(text)) {
        uint64_t start = range["start"], length = range["length"];
        uint64_t first = std::max(start, kZeroFirst), end = std::min(start + length, kZeroEnd);
        if (first < end && range["data"].get<bool>())
            allocatedInHole += end - first;
    }
    EXPECT_EQ(allocatedInHole, 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Local, Conversion,
                         ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::ValuesIn(kOutputs)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_to_" +
                                    std::get<1>(info.param).keyword;
                         });
