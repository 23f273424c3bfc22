// The bridge's text helpers: medium names, paths and the Base64 clean-up.
#include "TextHelpers.h"

#include <gtest/gtest.h>

using namespace OracleUtils;

// The plain base name is returned while no entry equals it exactly, case included. Otherwise the
// suffix is one above the highest in use, compared as a number and without filling gaps: 2 and 10
// give 11. A suffix that is empty, signed, not numeric or as large as 99999999999 doesn't count,
// so numbering starts at 0.
TEST(MakeUniqueDiskName, CountsOnlyBaseDashNumberNames)
{
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    } cases[] = {
        {{}, "disk"},
        {{"disk"}, "disk-0"},
        {{"disk", "disk-0"}, "disk-1"},
        {{"disk", "disk-7"}, "disk-8"},
        {{"disk-3"}, "disk"},
        {{"disk", "disk-x"}, "disk-0"},
        {{"disk", "disk-2", "disk-10"}, "disk-11"},
        {{"disk-99999999999", "disk"}, "disk-0"},
        {{"DISK"}, "disk"},
        {{"disk", "disk-", "disk-+5", "disk--1", "disks"}, "disk-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeUniqueDiskName(c.names, "disk"), c.expected) << ::testing::PrintToString(c.names);
}

TEST(TextHelpers, StripParentAndCleanUp)
{
    EXPECT_EQ(StripExtension("a.b.vmdk"), "a.b");
    EXPECT_EQ(StripExtension(".vmdk"), "");
    EXPECT_EQ(StripExtension("disk"), "disk");
    // Trailing separators are dropped before the last component is cut, so both spellings of the
    // folder give the same parent.
    EXPECT_EQ(GetParentFolder("C:\\VMs\\Win\\Snapshots\\"), "C:\\VMs\\Win");
    EXPECT_EQ(GetParentFolder("C:\\VMs\\Win\\Snapshots"), "C:\\VMs\\Win");
    EXPECT_EQ(GetParentFolder("/home/u/VMs/Win/Snapshots"), "/home/u/VMs/Win");
    EXPECT_EQ(GetParentFolder("Snapshots"), "");
    // With nothing but separators, no component is left and the parent is empty.
    EXPECT_EQ(GetParentFolder("\\/\\"), "");
    EXPECT_EQ(GetParentFolder(""), "");
    EXPECT_EQ(RemoveCrLfTab("QUJD\r\nREVG\n\tR0g="), "QUJDREVGR0g=");
}

TEST(MakeDiskPath, UsesTheFoldersOwnSeparator)
{
    // The result ends in a separator, so a file name can be appended directly.
    EXPECT_EQ(MakeDiskPath("C:\\VMs\\Win"), "C:\\VMs\\Win\\Disks\\");
    EXPECT_EQ(MakeDiskPath("C:\\VMs\\Win\\"), "C:\\VMs\\Win\\\\Disks\\");
    EXPECT_EQ(MakeDiskPath("/home/u/VirtualBox VMs/Win"), "/home/u/VirtualBox VMs/Win/Disks/");
}
