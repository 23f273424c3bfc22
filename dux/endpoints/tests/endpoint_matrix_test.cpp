// The conversion matrix of local images: every input format qemu-img makes,
// copied through LocalDisk into every output type the endpoint creates, reads
// back as the source (through our reader, and through qemu-img where qemu
// reads the output).
#include "dux/formats/Helpers.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/TestSupport.h"

using namespace disk_test;

namespace {

// One source buffer with three stretches of data is written once as a raw file, turned by qemu-img
// into an input file per row of the first table, and pushed through a small copy loop into each
// row of the second table. The two tables make 13 by 16 rounds, 208 in all, in one shared folder,
// so each round must clear its outputs before the next. The size is a multiple of 64 KiB and of
// 4096 bytes, which lets the loop move whole chunks for either sector size.
constexpr uint64_t kSize = 8 << 20;

// The extension in the name picks the class that opens the file, so it must agree with the format
// in the options. Names must differ from each other and must not begin with "out", since the
// cleanup after each round deletes files by that prefix.
struct Input {
    const char* name;
    const char* convert; // qemu-img convert options
};

// The VHD rows need force_size=on: without it qemu rounds the disk to a cylinder/head/sector
// geometry, and the check against kSize would fail.
const Input kInputs[] = {
    {"in.img", "-O raw"},
    {"in.vhd", "-O vpc -o subformat=fixed,force_size=on"},
    {"dyn.vhd", "-O vpc -o subformat=dynamic,force_size=on"},
    {"in.vhdx", "-O vhdx -o subformat=dynamic,block_size=1M"},
    {"fixed.vhdx", "-O vhdx -o subformat=fixed"},
    {"v2.qcow2", "-O qcow2 -o compat=0.10"},
    {"v3.qcow2", "-O qcow2 -o compat=1.1,cluster_size=4096"},
    {"packed.qcow2", "-c -O qcow2"},
    {"static.vdi", "-O vdi -o static=on"},
    {"dyn.vdi", "-O vdi"},
    {"sparse.vmdk", "-O vmdk -o subformat=monolithicSparse"},
    {"flat.vmdk", "-O vmdk -o subformat=monolithicFlat"},
    {"stream.vmdk", "-O vmdk -o subformat=streamOptimized"},
};

// The qemu text is pasted into the compare command as the second image's format option, except for
// the bare word vpc, which selects a differently built command.
struct MatrixOutput {
    ImageFileType type;
    const char* name;
    const char* qemu; // how qemu-img compare reads it; null: our reader only
};

const MatrixOutput kMatrixOutputs[] = {
    {IMAGE_TYPE_RAW, "out.img", "-F raw"},
    {IMAGE_TYPE_RAW_KVM, "out.raw", "-F raw"},
    {IMAGE_TYPE_VHD_FIXED, "out.vhd", "vpc"},
    {IMAGE_TYPE_VHD_DYNAMIC, "out.vhd", "vpc"},
    {IMAGE_TYPE_VHDX_4K_DYNAMIC, "out.vhdx", nullptr},
    {IMAGE_TYPE_VHDX_4K_FIXED, "out.vhdx", nullptr},
    {IMAGE_TYPE_VHDX_DYNAMIC, "out.vhdx", "-F vhdx"},
    {IMAGE_TYPE_VHDX_FIXED, "out.vhdx", "-F vhdx"},
    {IMAGE_TYPE_QCOW2_V2, "out.qcow2", "-F qcow2"},
    {IMAGE_TYPE_QCOW2_V3, "out.qcow2", "-F qcow2"},
    {IMAGE_TYPE_VDI_GROWABLE, "out.vdi", "-F vdi"},
    {IMAGE_TYPE_VDI_PREALLOCATED, "out.vdi", "-F vdi"},
    {IMAGE_TYPE_VMDK_PREALLOCATED, "out.vmdk", "-F vmdk"},
    {IMAGE_TYPE_VMDK_GROWABLE, "out.vmdk", "-F vmdk"},
    {IMAGE_TYPE_VMDK_STREAM_OPTIMIZED, "out.vmdk", "-F vmdk"},
    {IMAGE_TYPE_VMDK_ESX_PREALLOCATED, "out.vmdk", "-F vmdk"},
};

// The job's copy loop between two endpoints, in bytes: each side counts its
// own sectors (4 KiB-sector outputs take whole 512-byte runs).
int32_t Copy(IDisk& in, IDisk& out)
{
    // The count passed to Read is in si units and the one passed to Write in so units. With 512
    // and 4096, the chunk at byte 65536 is read as 128 sectors from sector 128 and written as 16
    // sectors from sector 16.
    const uint32_t si = in.GetSectorSize(), so = out.GetSectorSize();
    const uint64_t total = in.GetSectorCount() * si;
    std::vector<uint8_t> buf(64 * 1024);
    // The position advances by what Read delivered, not by what was asked, so a short read
    // continues where it stopped. A delivered run has to be a whole number of output sectors,
    // because the divisions by so drop any remainder.
    for (uint64_t at = 0; at < total;) {
        uint32_t count = uint32_t(std::min<uint64_t>(buf.size(), total - at) / si);
        uint64_t first = at / si;
        uint32_t delivered = 0;
        bool zero = true;
        if (const dux::Error failure = in.Read(buf.data(), first, count, delivered, zero))
            return failure.Code();
        // The zero flag set by Read is handed on unchanged, so the output learns about empty
        // chunks without a scan here.
        if (const dux::Error failure = out.Write(buf.data(), at / so, uint32_t(uint64_t(delivered) * si / so), zero))
            return failure.Code();
        at += uint64_t(delivered) * si;
    }
    // Flush belongs to the copy: a local output appears under its final name only after it.
    return out.Flush().Code();
}

TEST(EndpointMatrix, EveryInputIntoEveryOutput)
{
    TempDir dir;
    std::vector<uint8_t> source(kSize, 0);
    // The first stretch ends inside a sector (300000 is 585 sectors and 480 bytes), the second
    // crosses a 64 KiB chunk boundary of the copy, and the third fills the last 4096 bytes of the
    // disk.
    FillPattern(source.data(), 300000, 0, 1);
    FillPattern(source.data() + 3 * 1048576 + 4096, 65536, 3 * 1048576 + 4096, 2);
    FillPattern(source.data() + kSize - 4096, 4096, kSize - 4096, 3);
    std::string raw = dir.Path("source.raw");
    WriteAll(raw, source);

    for (const Input& in : kInputs) {
        std::string inPath = dir.Path(in.name);
        ASSERT_EQ(RunCommand("qemu-img convert -f raw " + std::string(in.convert) + " " + raw + " " + inPath), 0)
            << in.name;
        for (const MatrixOutput& o : kMatrixOutputs) {
            SCOPED_TRACE(std::string(in.name) + " -> type " + std::to_string(o.type));
            LocalDisk input(nullptr);
            ASSERT_EQ(input.CreateInputImage(dux_formats::Utf8ToWide(inPath), nullptr).Code(), 0);
            ASSERT_EQ(input.GetSectorCount() * input.GetSectorSize(), kSize);
            std::wstring outPath = dir.WPath(o.name);
            {
                LocalDisk output(nullptr);
                // The size is given in 512-byte sectors even for the 4 KiB types: 16384 here,
                // which such an output reports as 2048 sectors of its own. The call may also
                // change outPath when the name is taken, so later steps use outPath and not
                // o.name.
                ASSERT_EQ(output.CreateOutputImage(outPath, input.GetSectorCount(), o.type, nullptr).Code(), 0);
                ASSERT_EQ(Copy(input, output), 0);
            }
            // Our reader.
            LocalDisk back(nullptr);
            ASSERT_EQ(back.CreateInputImage(outPath, nullptr).Code(), 0);
            ASSERT_EQ(back.GetSectorCount() * back.GetSectorSize(), kSize);
            std::vector<uint8_t> data(kSize);
            uint64_t first = 0;
            uint32_t delivered = 0;
            bool zero = true;
            // The whole disk is fetched in one call, 16384 or 2048 sectors depending on the sector
            // size.
            ASSERT_EQ(back.Read(data.data(), first, uint32_t(kSize / back.GetSectorSize()), delivered, zero).Code(), 0);
            EXPECT_TRUE(data == source);
            // qemu's.
            if (o.qemu != nullptr) {
                std::string out = dux_formats::WideToUtf8(outPath), text;
                // With --image-opts both images must be written as option strings.
                // force_size_calc=current_size makes qemu take the VHD's size from its stored size
                // field instead of the geometry, which would give another length.
                std::string cmd = std::string(o.qemu) == "vpc"
                                      ? "qemu-img compare --image-opts driver=raw,file.filename=" + raw +
                                            " driver=vpc,force_size_calc=current_size,file.filename=" + out
                                      : "qemu-img compare -f raw " + std::string(o.qemu) + " " + raw + " " + out;
                EXPECT_EQ(RunCommand(cmd, &text), 0) << text;
            }
            // The output and its extent files.
            for (const auto& e : fs::directory_iterator(dir.Root()))
                if (e.path().filename().string().rfind("out", 0) == 0)
                    fs::remove(e.path());
        }
    }
}

} // namespace
