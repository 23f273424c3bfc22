/*
 * Holds the EC2 instance types with their CPU count and memory, and derives from them the types
 * each region offers. The region lists are not written out: each is the whole table in one sorted
 * order, filtered by the region's rule and cut at its count. The name index and the region lists
 * are built on first use and then kept unchanged, so the pointers and references handed out stay
 * valid. Building the region lists uses the name index, which itself reads only the table, so the
 * two never wait on each other.
 */
#include "dux/platforms/AWSTables.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace VMConverter {

namespace {

// Each row is a name with its virtual CPUs and its memory in MB. The grouping by family has no
// effect on the region lists, which are sorted anew, but names must be unique: the index would
// keep the first of two equal names, while the sorted order would list both.
const std::vector<AWSInstanceTypeRow> kTypes = {
    // Previous generation burstable, then the current burstable families.
    {"t1.micro", {1, 627}},
    {"t2.nano", {1, 512}},
    {"t2.micro", {1, 1024}},
    {"t2.small", {1, 2048}},
    {"t2.medium", {2, 4096}},
    {"t2.large", {2, 8192}},
    {"t2.xlarge", {4, 16384}},
    {"t2.2xlarge", {8, 32768}},
    {"t3.nano", {2, 512}},
    {"t3.micro", {2, 1024}},
    {"t3.small", {2, 2048}},
    {"t3.medium", {2, 4096}},
    {"t3.large", {2, 8192}},
    {"t3.xlarge", {4, 16384}},
    {"t3.2xlarge", {8, 32768}},
    {"t3a.nano", {2, 512}},
    {"t3a.micro", {2, 1024}},
    {"t3a.small", {2, 2048}},
    {"t3a.medium", {2, 4096}},
    {"t3a.large", {2, 8192}},
    {"t3a.xlarge", {4, 16384}},
    {"t3a.2xlarge", {8, 32768}},
    // General purpose.
    {"m1.small", {1, 1740}},
    {"m3.medium", {1, 3840}},
    {"a1.medium", {1, 2048}},
    {"a1.xlarge", {4, 8192}},
    {"a1.2xlarge", {8, 16384}},
    {"a1.4xlarge", {16, 32768}},
    {"m4.large", {2, 8192}},
    {"m4.xlarge", {4, 16384}},
    {"m4.2xlarge", {8, 32768}},
    {"m4.4xlarge", {16, 65536}},
    {"m4.10xlarge", {40, 163840}},
    {"m4.16xlarge", {64, 262144}},
    {"m5.large", {2, 8192}},
    {"m5.xlarge", {4, 16384}},
    {"m5.2xlarge", {8, 32768}},
    {"m5.4xlarge", {16, 65536}},
    {"m5.8xlarge", {32, 131072}},
    {"m5.12xlarge", {48, 196608}},
    {"m5.16xlarge", {64, 262144}},
    {"m5.24xlarge", {96, 393216}},
    {"m5a.large", {2, 8192}},
    {"m5a.xlarge", {4, 16384}},
    {"m5a.2xlarge", {8, 32768}},
    {"m5a.4xlarge", {16, 65536}},
    {"m5a.8xlarge", {32, 131072}},
    {"m5a.12xlarge", {48, 196608}},
    {"m5a.16xlarge", {64, 262144}},
    {"m5a.24xlarge", {96, 393216}},
    {"m5d.large", {2, 8192}},
    {"m5d.xlarge", {4, 16384}},
    {"m5d.2xlarge", {8, 32768}},
    {"m5d.4xlarge", {16, 65536}},
    {"m5d.8xlarge", {32, 131072}},
    {"m5d.12xlarge", {48, 196608}},
    {"m5d.16xlarge", {64, 262144}},
    {"m5d.24xlarge", {96, 393216}},
    {"m5n.xlarge", {4, 16384}},
    {"m5n.2xlarge", {8, 32768}},
    {"m5n.4xlarge", {16, 65536}},
    {"m5n.8xlarge", {32, 131072}},
    // Compute optimised.
    {"c4.large", {2, 3840}},
    {"c4.xlarge", {4, 7680}},
    {"c4.2xlarge", {8, 15360}},
    {"c4.4xlarge", {16, 30720}},
    {"c4.8xlarge", {36, 61440}},
    {"c5.large", {2, 4096}},
    {"c5.xlarge", {4, 8192}},
    {"c5.2xlarge", {8, 16384}},
    {"c5.4xlarge", {16, 32768}},
    {"c5.9xlarge", {36, 73728}},
    {"c5.18xlarge", {72, 147456}},
    {"c5a.8xlarge", {32, 65536}},
    {"c5d.large", {2, 4096}},
    {"c5d.xlarge", {4, 8192}},
    {"c5d.2xlarge", {8, 16384}},
    {"c5d.4xlarge", {16, 32768}},
    {"c5d.9xlarge", {36, 73728}},
    {"c5d.18xlarge", {72, 147456}},
    {"c5n.xlarge", {4, 10752}},
    {"c5n.2xlarge", {8, 21504}},
    {"c5n.4xlarge", {16, 43008}},
    {"c5n.18xlarge", {72, 196608}},
    // Memory optimised.
    {"r4.large", {2, 15616}},
    {"r4.xlarge", {4, 31232}},
    {"r4.2xlarge", {8, 62464}},
    {"r4.4xlarge", {16, 124928}},
    {"r4.8xlarge", {32, 249856}},
    {"r4.16xlarge", {64, 499712}},
    {"r5.large", {2, 16384}},
    {"r5.xlarge", {4, 32768}},
    {"r5.2xlarge", {8, 65536}},
    {"r5.4xlarge", {16, 131072}},
    {"r5.8xlarge", {32, 262144}},
    {"r5.12xlarge", {48, 393216}},
    {"r5.16xlarge", {64, 524288}},
    {"r5.24xlarge", {96, 786432}},
    {"r5a.large", {2, 16384}},
    {"r5a.xlarge", {4, 32768}},
    {"r5a.2xlarge", {8, 65536}},
    {"r5a.4xlarge", {16, 131072}},
    {"r5a.8xlarge", {32, 262144}},
    {"r5a.16xlarge", {64, 524288}},
    {"r5a.24xlarge", {96, 786432}},
    {"r5d.xlarge", {4, 32768}},
    {"r5d.2xlarge", {8, 65536}},
    {"r5d.4xlarge", {16, 131072}},
    {"r5d.8xlarge", {32, 262144}},
    {"r5d.16xlarge", {64, 524288}},
    {"r5d.24xlarge", {96, 786432}},
    {"x1.16xlarge", {64, 999424}},
    {"x1.32xlarge", {128, 1998848}},
    {"x1e.xlarge", {4, 124928}},
    {"x1e.2xlarge", {8, 249856}},
    {"x1e.4xlarge", {16, 499712}},
    {"x1e.8xlarge", {32, 999424}},
    {"x1e.16xlarge", {64, 1998848}},
    {"x1e.32xlarge", {128, 3997696}},
    {"z1d.large", {2, 16384}},
    {"z1d.xlarge", {4, 32768}},
    {"z1d.2xlarge", {8, 65536}},
    {"z1d.3xlarge", {12, 98304}},
    {"z1d.6xlarge", {24, 196608}},
    {"z1d.12xlarge", {48, 393216}},
    // Storage optimised.
    {"i3.large", {2, 15616}},
    {"i3.xlarge", {4, 31232}},
    {"i3.2xlarge", {8, 62464}},
    {"i3.4xlarge", {16, 124928}},
    {"i3.8xlarge", {32, 249856}},
    {"i3.16xlarge", {64, 499712}},
    {"d2.xlarge", {4, 31232}},
    {"d2.2xlarge", {8, 62464}},
    {"d2.4xlarge", {16, 124928}},
    {"d2.8xlarge", {36, 249856}},
    {"h1.2xlarge", {8, 32768}},
    {"h1.8xlarge", {32, 131072}},
    // Accelerated computing.
    {"g4dn.xlarge", {4, 16384}},
    {"g4dn.2xlarge", {8, 32768}},
    {"g4dn.4xlarge", {16, 65536}},
    {"g4dn.8xlarge", {32, 131072}},
    {"p3.2xlarge", {8, 62464}},
    {"p3.8xlarge", {32, 249856}},
    {"p3.16xlarge", {64, 499712}},
    {"inf1.2xlarge", {8, 16384}},
};

// The order in which the regions list their types: by CPU count, then memory, then name.
std::vector<std::string> DisplayOrder()
{
    // Pointers are sorted instead of rows, so the table keeps its own order.
    std::vector<const AWSInstanceTypeRow*> rows;
    for (const auto& row : kTypes)
        rows.push_back(&row);
    // The tuples compare field by field: t2.nano (1 CPU, 512 MB) comes before t1.micro (1, 627),
    // and a1.medium comes before t2.small by name, as both have 1 CPU and 2048 MB. Making the
    // names strings ensures that their text is compared.
    std::stable_sort(rows.begin(), rows.end(), [](const AWSInstanceTypeRow* a, const AWSInstanceTypeRow* b) {
        return std::make_tuple(a->info.vcpus, a->info.memoryMB, std::string(a->name)) <
               std::make_tuple(b->info.vcpus, b->info.memoryMB, std::string(b->name));
    });
    std::vector<std::string> names;
    for (const auto* row : rows)
        names.emplace_back(row->name);
    return names;
}

// What turns the common order into one region's list. Types ruled out by the last two fields do
// not use up the count.
struct RegionRule {
    const char* name;
    // The most types the list may hold; it ends shorter if the table runs out first.
    size_t count;
    bool withoutSingleCpu; // the region offers no type with one virtual CPU
    std::set<std::string> without; // further types it does not offer
};

// The table has 145 rows, so us-east-1 gets them all and eu-west-1, with 144, all but t1.micro. A
// smaller count keeps the front of the order, the types with the fewest CPUs. A row added to the
// table can therefore push another type out of a region's list unless the counts are raised with
// it.
const std::vector<RegionRule> kRegions = {
    {"af-south-1", 58, true, {}},
    {"eu-south-1", 58, true, {}},
    {"eu-north-1", 58, true, {"t3a.nano"}},
    {"ap-south-1", 109, false, {}},
    {"eu-west-3", 74, false, {}},
    {"eu-west-2", 97, false, {}},
    {"eu-west-1", 144, false, {"t1.micro"}},
    {"ap-northeast-2", 115, false, {}},
    {"me-south-1", 60, true, {}},
    {"ap-northeast-1", 138, false, {}},
    {"sa-east-1", 105, false, {}},
    {"ca-central-1", 97, false, {}},
    {"ap-east-1", 59, true, {}},
    {"ap-southeast-1", 135, false, {}},
    {"ap-southeast-2", 139, false, {}},
    {"eu-central-1", 126, false, {}},
    {"us-east-1", 145, false, {}},
    {"us-east-2", 120, false, {}},
    {"us-west-1", 123, false, {}},
    {"us-west-2", 145, false, {}},
};

std::map<std::string, std::vector<std::string>> BuildRegions()
{
    const std::vector<std::string> order = DisplayOrder();
    std::map<std::string, std::vector<std::string>> regions;
    for (const auto& rule : kRegions) {
        // Indexing creates the entry, so a region whose rule lets nothing through would still be
        // known, with an empty list.
        std::vector<std::string>& list = regions[rule.name];
        for (const auto& name : order) {
            // Tested before each addition, so the list never exceeds the count.
            if (list.size() == rule.count)
                break;
            // For eu-north-1 this drops t3a.nano, and the list takes one more type at its end than
            // af-south-1, which has the same count.
            if (rule.without.count(name))
                continue;
            // The lookup cannot return null here, since every name in the order comes from the
            // table that the index is built from.
            if (rule.withoutSingleCpu && FindAWSInstanceType(name)->vcpus == 1)
                continue;
            list.push_back(name);
        }
    }
    return regions;
}

} // namespace

const std::vector<AWSInstanceTypeRow>& AWSInstanceTypeTable() { return kTypes; }

// Gives null for a name that is not in the table; the match is exact, including case. The index is
// filled once, from the table as it stands at the first call, so that call must come after this
// source's static data is set up.
const AWSInstanceTypeInfo* FindAWSInstanceType(const std::string& name)
{
    static const std::map<std::string, const AWSInstanceTypeInfo*> index = [] {
        std::map<std::string, const AWSInstanceTypeInfo*> byName;
        for (const auto& row : kTypes)
            byName.emplace(row.name, &row.info);
        return byName;
    }();
    auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

const std::map<std::string, std::vector<std::string>>& AWSRegionInstanceTypes()
{
    static const std::map<std::string, std::vector<std::string>> regions = BuildRegions();
    return regions;
}

// Null means an unknown region, which callers can tell from a region with an empty list. The first
// call builds the lists of all regions, later ones only search.
const std::vector<std::string>* FindAWSRegionTypes(const std::string& region)
{
    const auto& regions = AWSRegionInstanceTypes();
    auto found = regions.find(region);
    return found == regions.end() ? nullptr : &found->second;
}

} // namespace VMConverter
