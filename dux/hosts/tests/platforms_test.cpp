// The platform table's rows agree with the convert types and with each
// other: a new row that reuses a kind, gives a disk kind the VM bit or
// leaves a reachable host without its makers fails here.
#include "dux/hosts/Platforms.h"

#include "dux/converters/HyperVConverter.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <set>

TEST(PlatformTable, EachPlatformKindHasOneRowAndTheRightVmBit)
{
    std::map<int32_t, const Platform*> owner;
    for (const Platform& row : Platforms()) {
        for (ConvertEnd end : {row.DiskEnd(), row.VmEnd()}) {
            if (end == ConvertEnd{})
                continue;
            const int32_t number = EndNumber(end);
            auto [it, fresh] = owner.emplace(number, &row);
            EXPECT_TRUE(fresh || it->second == &row) << "number " << number << " has two rows";
            EXPECT_EQ(FindPlatformOf(end), &row) << "number " << number;
            EXPECT_EQ(EndOfNumber(number), end) << "number " << number;
        }
        if (row.vmKind != Kind::None) {
            EXPECT_TRUE(row.VmEnd().IsWhole()) << "number " << EndNumber(row.VmEnd());
        }
        if (row.diskKind != row.vmKind) {
            EXPECT_FALSE(row.DiskEnd().IsWhole()) << "number " << EndNumber(row.DiskEnd());
        }
    }
    // Every platform number has its row; the local and physical ends have none.
    for (int32_t number = 5; number <= 17; ++number)
        EXPECT_EQ(owner.count(number), 1u) << "number " << number;
    for (ConvertEnd end : {ConvertEnd{}, ConvertEnd::Local(Kind::Volume), ConvertEnd::Local(Kind::PhysicalDisk),
                           ConvertEnd::Local(Kind::PhysicalMachine), ConvertEnd::Local(Kind::File)})
        EXPECT_EQ(FindPlatformOf(end), nullptr) << "kind " << int(end.kind);
}

// The kept numbers of the ends, one table: each number names its end and back,
// the whole machines (the physical machine and the VMs) are the kinds that
// were kept as such, and a number that names no end gives the empty end.
TEST(PlatformTable, EndNumbersNameTheirEndAndBack)
{
    const std::set<int32_t> whole = {3, 6, 8, 10, 12, 13, 14, 16};
    EXPECT_EQ(EndNumber(ConvertEnd::Local(Kind::Volume)), 1);
    EXPECT_EQ(EndNumber(ConvertEnd::Local(Kind::PhysicalDisk)), 2);
    EXPECT_EQ(EndNumber(ConvertEnd::Local(Kind::PhysicalMachine)), 3);
    EXPECT_EQ(EndNumber(ConvertEnd::Local(Kind::File)), 4);
    for (int32_t number = 1; number <= 17; ++number) {
        const ConvertEnd end = EndOfNumber(number);
        EXPECT_TRUE(end.IsValid()) << "number " << number;
        EXPECT_EQ(EndNumber(end), number);
        EXPECT_EQ(end.IsWhole(), whole.count(number) == 1) << "number " << number;
    }
    for (int32_t number : {0, -1, 18, 99})
        EXPECT_EQ(EndOfNumber(number), ConvertEnd{}) << "number " << number;
    EXPECT_EQ(EndNumber(ConvertEnd{}), 0);
    // An end of a row that is not the table's has no number.
    const JobRow stray;
    EXPECT_EQ(EndNumber({&stray, Kind::Vm}), 0);
}

TEST(PlatformTable, ConsoleHostsHaveTheirWordAndMakers)
{
    InstallEsxiPlatform();
    std::set<std::wstring> words;
    std::set<VMConverter::PlatformType> records;
    for (const Platform& row : Platforms()) {
        if (row.word == nullptr) {
            EXPECT_EQ(row.consoleSource, ConsoleSource::None);
            continue;
        }
        EXPECT_TRUE(words.insert(row.word).second) << "word used twice";
        // The console compares its keywords without regard to case.
        std::wstring upper = row.word;
        for (wchar_t& c : upper)
            c = wchar_t(std::towupper(c));
        EXPECT_EQ(FindPlatformByWord(upper), &row);
        EXPECT_EQ(FindPlatformByWord(row.word), &row);
        if (row.consoleSource == ConsoleSource::LocalPath)
            continue;
        // A host the console connects to has its converter, record and a way
        // to open its disks, and its converter type names the row.
        SCOPED_TRACE(testing::Message() << "host " << row.word);
        ASSERT_NE(row.makeConverter, nullptr);
        ASSERT_NE(row.makeConnect, nullptr);
        EXPECT_TRUE(row.vmEndpoint != nullptr || row.hostEndpoint != nullptr);
        EXPECT_TRUE(records.insert(row.records).second);
        EXPECT_EQ(FindPlatformByRecords(row.records), &row);
        auto record = row.makeConnect(L"host", L"user", L"password");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getType(), row.records);
    }
    EXPECT_EQ(FindPlatformByWord(L"hyperv"), nullptr);
    EXPECT_EQ(FindPlatformByWord(L""), nullptr);
}

// Every host and cloud row describes its records in the window and names the
// image of a disk picked as a source; a host the window connects to has the
// texts of its connection page; the rows are found by their records.
TEST(PlatformTable, WindowRowsDescribeTheirRecordsAndConnectionPage)
{
    for (const Platform& row : Platforms()) {
        if (row.diskKind == Kind::None)
            continue;
        SCOPED_TRACE(testing::Message() << "records " << int(row.records));
        EXPECT_EQ(FindPlatformByRecords(row.records), &row);
        EXPECT_NE(row.hostLines, nullptr);
        EXPECT_NE(row.vmLines, nullptr);
        EXPECT_NE(row.diskLines, nullptr);
        EXPECT_NE(row.sourceDiskImage, nullptr);
        if (row.word == nullptr)
            continue; // the clouds have pages of their own
        EXPECT_NE(row.connect.hostPhrase, nullptr);
        EXPECT_NE(row.connect.userPhrase, nullptr);
        EXPECT_NE(row.connect.passPhrase, nullptr);
        EXPECT_NE(row.connect.title, nullptr);
    }
}

// The window's kind pages offer each host and cloud row once: their places
// run from 1 without a gap, each choice has its phrases, and some platform
// takes the 4K sources whose checks move to it.
TEST(PlatformTable, KindPageChoicesHaveOnePlaceEachAndTheirPhrases)
{
    std::set<int> places;
    size_t rows = 0;
    bool fourKTarget = false, movesToFourK = false;
    for (const Platform& row : Platforms()) {
        SCOPED_TRACE(testing::Message() << "records " << int(row.records));
        if (row.diskKind == Kind::None) {
            EXPECT_EQ(row.kindPage.place, 0); // this machine's choices are the window's own
            continue;
        }
        ++rows;
        EXPECT_TRUE(places.insert(row.kindPage.place).second) << row.kindPage.place;
        EXPECT_NE(row.kindPage.phrase, nullptr);
        EXPECT_NE(row.kindPage.descriptionPhrase, nullptr);
        EXPECT_EQ(row.kindPage.cloud, row.word == nullptr); // the clouds, which the console does not reach
        fourKTarget |= row.kindPage.takesFourKSources;
        movesToFourK |= row.kindPage.fourKCheckMovesToFourKTarget;
        EXPECT_FALSE(row.kindPage.takesFourKSources && row.kindPage.fourKCheckMovesToFourKTarget);
    }
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(*places.begin(), 1);
    EXPECT_EQ(*places.rbegin(), int(rows));
    EXPECT_TRUE(fourKTarget || !movesToFourK);
}

// A Hyper-V disk picked as a source: its image type follows its extension
// (in any case), its provisioning and, for a VHDX, its sector size.
TEST(PlatformTable, HyperVSourceDiskImageFollowsExtensionProvisioningAndSectors)
{
    const Platform* row = FindPlatformByWord(L"win");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->sourceDiskImage, nullptr);
    struct Case {
        const wchar_t* extension;
        int32_t provisioning;
        int32_t sector;
        ImageFileType image;
    } cases[] = {
        {L"vhd", 1, 512, IMAGE_TYPE_VHD_FIXED},         {L"VHD", 2, 512, IMAGE_TYPE_VHD_DYNAMIC},
        {L"vhd", 0, 512, IMAGE_TYPE_UNKNOWN},           {L"vhdx", 1, 512, IMAGE_TYPE_VHDX_FIXED},
        {L"vhdx", 1, 4096, IMAGE_TYPE_VHDX_4K_FIXED},   {L"Vhdx", 2, 512, IMAGE_TYPE_VHDX_DYNAMIC},
        {L"vhdx", 2, 4096, IMAGE_TYPE_VHDX_4K_DYNAMIC}, {L"vmdk", 1, 512, IMAGE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        VMConverter::HardDiskHyperV disk;
        disk.m_extension = c.extension;
        disk.m_provisioning = c.provisioning;
        disk.m_logicalSectorSize = c.sector;
        EXPECT_EQ(row->sourceDiskImage(disk), c.image) << c.extension << " " << c.provisioning << " " << c.sector;
    }
}
