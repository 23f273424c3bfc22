// The EC2 instance types the converter knows (virtual CPUs and memory of each) and, per
// region, the types offered there in the order the new-VM dialog lists them. Fixed data,
// read-only after start-up and safe to read from any thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VMConverter {

struct AWSInstanceTypeInfo {
    int32_t vcpus = 0;
    int64_t memoryMB = 0;
};

// One row of the instance-type table, in table order.
struct AWSInstanceTypeRow {
    const char* name;
    AWSInstanceTypeInfo info;
};

// The instance-type table in its order (145 rows, each type once).
const std::vector<AWSInstanceTypeRow>& AWSInstanceTypeTable();
// The type's record, or null when the table does not hold it.
const AWSInstanceTypeInfo* FindAWSInstanceType(const std::string& name);

// Region name (exact) to the type names offered there, in display order.
const std::map<std::string, std::vector<std::string>>& AWSRegionInstanceTypes();
// The region's list, or null.
const std::vector<std::string>* FindAWSRegionTypes(const std::string& region);

} // namespace VMConverter
