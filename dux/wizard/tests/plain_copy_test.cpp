// A raw input into a raw or fixed VHD output: the system moves the data between the two
// files (copy_file_range), holes stay holes, and where the system refuses
// the pair of files the copy reads and writes as before. The calls are
// watched in this program (syscall_watch.cpp).
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/syscall_watch.h"
#include "dux/wizard/DiskCopy.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the raw file in into a new image of the type as the console does.
CopyOutcome CopyRaw(const std::string& in, const std::string& out, ImageFileType type)
{
    LocalDisk input(nullptr), output(nullptr);
    EXPECT_EQ(input.CreateInputImage(fs::path(in).wstring(), nullptr), 0);
    std::wstring path = fs::path(out).wstring();
    EXPECT_EQ(output.CreateOutputImage(path, input.GetSectorCount(), type, nullptr), 0);
    FileHoles holes(fs::path(in).wstring());
    CopyHooks hooks;
    hooks.knownZero = holes.Hook(512);
    CopyOutcome outcome = CopyDisk(input, output, 65536, hooks); // 32 MiB chunks
    EXPECT_EQ(output.Flush(), 0);
    return outcome;
}

} // namespace

TEST(PlainCopy, RawIntoRawIsMovedByTheSystemOrReadAndWrittenWhereItRefuses)
{
    w32::testing::TempDir temp("dux_plain_copy");
    const std::string in = (temp.root() / "in.img").string();
    {
        // Data at the start, in the middle of a chunk and at the very end.
        std::ofstream file(in, std::ios::binary);
        std::string data(3 << 20, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i * 131 + i / 8191);
        file.write(data.data(), 1 << 20);
        file.seekp(20 << 20);
        file.write(data.data() + (1 << 20), 2 << 20);
        file.seekp((48 << 20) - 4096);
        file.write(data.data(), 4096);
    }
    const std::string expected = ReadFile(in);

    struct Case {
        const char* name;
        int refusal; // errno of a refused copy_file_range, 0: none
        ImageFileType type;
    } cases[] = {{"moved", 0, IMAGE_TYPE_RAW},
                 {"another file system", EXDEV, IMAGE_TYPE_RAW},
                 {"not supported", EOPNOTSUPP, IMAGE_TYPE_RAW},
                 {"moved into a fixed VHD", 0, IMAGE_TYPE_VHD_FIXED},
                 {"refused by a fixed VHD's file system", EXDEV, IMAGE_TYPE_VHD_FIXED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out =
            (temp.root() / (std::string(c.name) + (c.type == IMAGE_TYPE_VHD_FIXED ? ".vhd" : ".img"))).string();
        SyscallWatchRefuseCopy(c.refusal);
        const long before = SyscallWatchCopyRanges();
        const CopyOutcome outcome = CopyRaw(in, out, c.type);
        SyscallWatchRefuseCopy(0);
        EXPECT_EQ(outcome.end, CopyEnd::Completed);
        EXPECT_EQ(outcome.position, outcome.total);
        // A fixed VHD is the disk's bytes and its footer.
        const std::string written = ReadFile(out);
        EXPECT_EQ(written.substr(0, expected.size()), expected);
        EXPECT_EQ(written.size(), expected.size() + (c.type == IMAGE_TYPE_VHD_FIXED ? 512 : 0));
        if (c.refusal == 0)
            EXPECT_GE(SyscallWatchCopyRanges() - before, 3); // each stretch of data
        else
            EXPECT_EQ(SyscallWatchCopyRanges(), before);
        // The holes between the data were not written.
        struct stat st { };
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(16) << 20);
    }
}
