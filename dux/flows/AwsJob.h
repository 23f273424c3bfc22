// The conversion job's AWS half: the source export into a fresh bucket and
// the object-to-disk match, the whole-VM flow into AWS and the single-disk
// import. The job reaches the AWS converter through AwsOperations, which the
// library of that converter installs (RegisterAwsOperations); until then the
// AWS kinds say they are not available in this build.
#pragma once

#include "dux/job/ConvertJob.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VMConverter {
class HardDisk;
class VM;
} // namespace VMConverter

// The job's callables handed to long converter operations.
using ReportCallback = std::function<void(int level, const std::string& text, int percent)>;
using CancelCheck = std::function<bool()>;

struct AwsOperations {
    using Converter = VMConverter::IVMConverter;
    // A new bucket name (the new-VM dialog's rule).
    std::function<std::wstring()> bucketName;
    std::function<bool(Converter&, const std::wstring& bucket)> createBucket;
    // Deletes a bucket this converter made, with its objects.
    std::function<bool(Converter&, const std::wstring& bucket)> deleteBucket;
    // Exports an instance into the bucket: one object name per disk, in disk order.
    std::function<bool(Converter&, const std::wstring& instance, const std::wstring& bucket, ReportCallback,
                       CancelCheck, std::vector<std::wstring>& objects)>
        instanceExport;
    std::function<bool(Converter&, std::vector<std::shared_ptr<VMConverter::HardDisk>>& disks,
                       const std::wstring& subnet, int32_t guestFamily, ReportCallback, CancelCheck)>
        importDisks;
    std::function<bool(Converter&, std::vector<std::wstring>& subnets)> subnets;
    // A new target disk record in the bucket (HardDiskAWS).
    std::function<std::shared_ptr<VMConverter::HardDisk>(const std::wstring& bucket)> newDisk;
    // The bucket of a target disk record; the subnet of a target VM record.
    std::function<std::wstring(const VMConverter::HardDisk&)> bucketOf;
    std::function<std::wstring(const VMConverter::VM&)> subnetOf;
};

// Installs the AWS operations and registers the AWS source steps and flows.
void RegisterAwsOperations(AwsOperations operations);
