// The instance-type and region tables and the labels with the closest type.
#include "dux/platforms/AWSTables.h"
#include "dux/platforms/WrapperAWS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

using namespace VMConverter;

// Checks the instance-type table, the per-region type lists and the label builder against fixed
// figures. The table is the base: each name in a region's list must be found in it, and
// formatInstanceTypeLabel adds one label per type of the region to the caller's vector and returns
// the index of the closest type. Labels keep the order of the region's list, so one index serves
// both. The calls append, so the vector is cleared between requests.
TEST(AWSTables, TypeTableHoldsTheKnownCountsAndRows)
{
    const auto& table = AWSInstanceTypeTable();
    ASSERT_EQ(table.size(), 145u);
    std::set<std::string> names;
    std::map<int32_t, int> perCpu;
    int64_t least = INT64_MAX, most = 0;
    for (const auto& row : table) {
        // insert() reports false for a name already in the set, so a duplicate row fails here
        // under its own name.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        ++perCpu[row.info.vcpus];
        least = std::min(least, row.info.memoryMB);
        most = std::max(most, row.info.memoryMB);
    }
    // The counts add up to 145, the table size. Comparing the whole map also catches a CPU count
    // that is not listed here.
    EXPECT_EQ(perCpu, (std::map<int32_t, int>{{1, 7},
                                              {2, 24},
                                              {4, 22},
                                              {8, 25},
                                              {12, 1},
                                              {16, 18},
                                              {24, 1},
                                              {32, 14},
                                              {36, 4},
                                              {40, 1},
                                              {48, 5},
                                              {64, 12},
                                              {72, 3},
                                              {96, 6},
                                              {128, 2}}));
    EXPECT_EQ(least, 512);
    EXPECT_EQ(most, 3997696);
    // The first 15 rows are compared by position, so a row inserted among them shifts the later
    // ones and fails. Equal pairs are expected: {2, 4096} stands at index 4 and again at 11.
    const std::pair<int32_t, int64_t> opening[] = {{1, 627},  {1, 512},   {1, 1024},  {1, 2048},  {2, 4096},
                                                   {2, 8192}, {4, 16384}, {8, 32768}, {2, 512},   {2, 1024},
                                                   {2, 2048}, {2, 4096},  {2, 8192},  {4, 16384}, {8, 32768}};
    for (size_t i = 0; i < std::size(opening); ++i) {
        EXPECT_EQ(table[i].info.vcpus, opening[i].first) << i;
        EXPECT_EQ(table[i].info.memoryMB, opening[i].second) << i;
    }
    // Two rows have 128 CPUs, so two sizes in the set mean each occurs once.
    std::set<int64_t> largest;
    for (const auto& row : table)
        if (row.info.vcpus == 128)
            largest.insert(row.info.memoryMB);
    EXPECT_EQ(largest, (std::set<int64_t>{1998848, 3997696}));
}

TEST(AWSTables, RegionListsKeepTheirInvariants)
{
    const std::map<std::string, size_t> counts = {
        {"af-south-1", 58}, {"eu-south-1", 58},      {"eu-north-1", 58},      {"ap-south-1", 109},
        {"eu-west-3", 74},  {"eu-west-2", 97},       {"eu-west-1", 144},      {"ap-northeast-2", 115},
        {"me-south-1", 60}, {"ap-northeast-1", 138}, {"sa-east-1", 105},      {"ca-central-1", 97},
        {"ap-east-1", 59},  {"ap-southeast-1", 135}, {"ap-southeast-2", 139}, {"eu-central-1", 126},
        {"us-east-1", 145}, {"us-east-2", 120},      {"us-west-1", 123},      {"us-west-2", 145}};
    const auto& regions = AWSRegionInstanceTypes();
    ASSERT_EQ(regions.size(), 20u);
    for (const auto& [region, list] : regions) {
        // Stops before counts.at(), which would throw for a region not listed above.
        ASSERT_TRUE(counts.count(region)) << region;
        EXPECT_EQ(list.size(), counts.at(region)) << region;
        std::set<std::string> once(list.begin(), list.end());
        EXPECT_EQ(once.size(), list.size()) << region;
        for (const auto& type : list)
            EXPECT_NE(FindAWSInstanceType(type), nullptr) << region << " " << type;
    }
    const auto& east = regions.at("us-east-1");
    EXPECT_EQ(east, regions.at("us-west-2"));
    // us-east-1 has 145 distinct names, all found in the 145-row table, so it offers every type.
    // One mismatch turns the flag false for good: the list has an order of its own.
    bool tableOrder = true;
    for (size_t i = 0; i < east.size(); ++i)
        tableOrder &= east[i] == AWSInstanceTypeTable()[i].name;
    EXPECT_FALSE(tableOrder);
    EXPECT_EQ(regions.at("af-south-1"), regions.at("eu-south-1"));
    const auto& north = regions.at("eu-north-1");
    // set_difference needs sorted ranges, and the sets provide that. With 58 types each and one
    // unique to either side, the regions share 57.
    std::set<std::string> a(regions.at("af-south-1").begin(), regions.at("af-south-1").end()),
        b(north.begin(), north.end());
    std::vector<std::string> onlyA, onlyB;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
    EXPECT_EQ(onlyA.size(), 1u);
    EXPECT_EQ(onlyB.size(), 1u);
    EXPECT_EQ(FindAWSRegionTypes("xx-nowhere-1"), nullptr);
}

TEST(AWSTables, LabelsAndTheClosestType)
{
    // The entry put in beforehand shows that an unknown region returns -1 and leaves the vector's
    // size alone.
    std::vector<std::string> labels{"kept"};
    EXPECT_EQ(WrapperAWS::formatInstanceTypeLabel("xx-nowhere-1", 2, 4096, labels), -1);
    EXPECT_EQ(labels.size(), 1u);

    labels.clear();
    int64_t first = WrapperAWS::formatInstanceTypeLabel("us-east-1", 1, 627, labels);
    ASSERT_EQ(labels.size(), 145u);
    // A result of -1 used as an index would become a huge unsigned value, so the test stops here
    // first.
    ASSERT_GE(first, 0);
    EXPECT_EQ(labels[first], "t1.micro(CPU - 1, memory - 627 MB)");

    labels.clear();
    // A request for 1 CPU and 1024 MB is answered here with 2 CPUs and exactly 1024 MB. Only the
    // figures are compared; the type's name is left open.
    int64_t noSingle = WrapperAWS::formatInstanceTypeLabel("af-south-1", 1, 1024, labels);
    ASSERT_GE(noSingle, 0);
    EXPECT_NE(labels[noSingle].find("(CPU - 2, memory - 1024 MB)"), std::string::npos) << labels[noSingle];

    // 3 CPUs: the 2- and 4-CPU types compete on memory; t3.nano and t3a.nano (2 CPUs, 512 MB)
    // are equally close and the one listed first wins.
    labels.clear();
    int64_t between = WrapperAWS::formatInstanceTypeLabel("us-east-1", 3, 512, labels);
    ASSERT_GE(between, 0);
    const auto& list = *FindAWSRegionTypes("us-east-1");
    EXPECT_EQ(labels[between], "t3.nano(CPU - 2, memory - 512 MB)");
    EXPECT_LT(between, std::find(list.begin(), list.end(), "t3a.nano") - list.begin());
    // The next call fills labels inside its own subscript. The argument is evaluated before
    // operator[] runs, so the lookup sees the new labels.
    labels.clear();
    // 16384 MB: 2-CPU and 4-CPU types fit exactly; the 2-CPU ones are listed first.
    EXPECT_EQ(labels[WrapperAWS::formatInstanceTypeLabel("us-east-1", 3, 16384, labels)],
              "r5.large(CPU - 2, memory - 16384 MB)");
    // The index from the 512 MB request still fits the refilled labels, because the region and its
    // order are the same. For t3.nano the bracket must stand at position 7, the length of the
    // name.
    EXPECT_EQ(labels[between].find('('), list[between].size()); // no blank before the bracket
}

} // namespace
