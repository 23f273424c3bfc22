// The output file page's proposal, its space rule and the refusal of an
// output that is the input.
#include "dux/app/OutputProposal.h"
#include "dux/texts/TextCodec.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the output file proposal, the space estimate and the same-file test against real files in a
// temporary directory. Each test starts with an empty "vm" folder for sources and an empty "home"
// folder that HOME points to, so fallback proposals land inside the temporary tree. Names become
// taken when a test creates files between calls.
class OutputProposal : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "vm");
        fs::create_directories(dir / "home");
    }
    std::wstring W(const fs::path& p) { return dux_formats::Utf8ToWide(p.string()); }
    void Touch(const fs::path& p) { std::ofstream(p).put('x'); }

    w32::testing::TempDir temp{"dux_output"};
    // Member order matters: the path comes from the temporary directory above, and HOME below is
    // built from this path.
    const fs::path dir = temp.root();
    w32::testing::ScopedEnv home{"HOME", (dir / "home").string()};
};

TEST_F(OutputProposal, FreeNamesBesideTheSource)
{
    fs::path vm = dir / "vm";
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "disk.vhdx"), 8), W(vm / "disk.vhd"));
    Touch(vm / "disk.vhd");
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "disk.vhdx"), 8), W(vm / "disk(1).vhd"));
    Touch(vm / "disk(1).vhd");
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "disk.vhdx"), 8), W(vm / "disk(2).vhd"));
    // An earlier counter of the name is dropped.
    Touch(vm / "disk(3).vhd");
    fs::remove(vm / "disk(1).vhd");
    // The name is cut back to "disk" before counting: disk.vhd is taken and disk(1).vhd was just
    // removed, so 1 is the first free number.
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "disk(3).vhd"), 7), W(vm / "disk(1).vhd"));
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "noext"), 14), W(vm / "noext.qcow2"));
    EXPECT_EQ(GetCorrectOutputFile(W(vm / "disk.vhdx"), 0), L"");
}

TEST_F(OutputProposal, MissingFolderOrBareNameMovesToTheHomeFolder)
{
    fs::path home = dir / "home";
    EXPECT_EQ(GetCorrectOutputFile(W(dir / "gone" / "a.raw"), 11), W(home / "a.vhdx"));
    // A datastore path has no local folder, so the file name alone is kept.
    EXPECT_EQ(GetCorrectOutputFile(L"[datastore1] vm/vm.vmdk", 11), W(home / "vm.vhdx"));
    EXPECT_EQ(GetCorrectOutputFile(L"[datastore1] vm.vmdk", 11), W(home / "vm.vhdx"));
    EXPECT_EQ(GetCorrectOutputFile(L"HOST1", 4), W(home / "HOST1.vmdk"));
}

TEST_F(OutputProposal, SpaceAndSameFile)
{
    EXPECT_EQ(OutputNeededBytes(14, 1000, 10), 1000u);
    // A tenth is added to the last argument: 100 + 10 = 110. Format 14 above takes the middle
    // argument, 1000, unchanged.
    EXPECT_EQ(OutputNeededBytes(11, 1000, 100), 110u);
    EXPECT_EQ(OutputNeededBytes(99, 1000, 1000), 1100u);

    fs::path vm = dir / "vm";
    Touch(vm / "in.vhdx");
    fs::create_symlink(vm / "in.vhdx", vm / "link.vhdx");
    EXPECT_TRUE(SameFilePath(W(vm / "in.vhdx"), W(vm / "." / "in.vhdx")));
    EXPECT_TRUE(SameFilePath(W(vm / "in.vhdx"), W(vm / "link.vhdx")));
    EXPECT_TRUE(SameFilePath(W(vm / "in.vhdx"), W(dir / "home" / ".." / "vm" / "in.vhdx")));
    // The second file doesn't exist, which must count as different.
    EXPECT_FALSE(SameFilePath(W(vm / "in.vhdx"), W(vm / "out.vhdx")));
}

} // namespace
