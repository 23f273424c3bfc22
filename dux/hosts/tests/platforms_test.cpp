// The platform table's rows agree with the convert types and with each
// other: a new row that reuses a kind, gives a disk kind the VM bit or
// leaves a reachable host without its makers fails here.
#include "dux/hosts/Platforms.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <set>

TEST(PlatformTable, EachPlatformKindHasOneRowAndTheRightVmBit)
{
    std::map<int32_t, const Platform*> owner;
    for (const Platform& row : Platforms()) {
        for (ConvertType kind : {row.diskKind, row.vmKind}) {
            if (kind == CONVERT_TYPE_NONE)
                continue;
            auto [it, fresh] = owner.emplace(kind, &row);
            EXPECT_TRUE(fresh || it->second == &row) << "kind " << kind << " has two rows";
            EXPECT_EQ(FindPlatformByKind(kind), &row) << "kind " << kind;
        }
        if (row.vmKind != CONVERT_TYPE_NONE)
            EXPECT_TRUE(IsVmKind(row.vmKind)) << "kind " << row.vmKind;
        if (row.diskKind != row.vmKind)
            EXPECT_FALSE(IsVmKind(row.diskKind)) << "kind " << row.diskKind;
    }
    // Every platform kind has its row; the local and physical kinds have none.
    for (int32_t kind = CONVERT_TYPE_ESXI_DISK; kind <= CONVERT_TYPE_PROXMOX_DISK; ++kind)
        EXPECT_EQ(owner.count(kind), 1u) << "kind " << kind;
    for (ConvertType kind : {CONVERT_TYPE_NONE, CONVERT_TYPE_PHYSICAL_VOLUME, CONVERT_TYPE_PHYSICAL_DISK,
                             CONVERT_TYPE_PHYSICAL_MACHINE, CONVERT_TYPE_LOCAL_FILE})
        EXPECT_EQ(FindPlatformByKind(kind), nullptr) << "kind " << kind;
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
        EXPECT_EQ(FindPlatform(row.host), &row);
        if (row.consoleSource == ConsoleSource::LocalPath)
            continue;
        // A host the console connects to has its converter, record and a way
        // to open its disks, and its converter type names the row.
        SCOPED_TRACE(testing::Message() << "host " << int(row.host));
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
    EXPECT_EQ(FindPlatform(HostType::Unknown), nullptr);
}
