/*
 * Connects the Azure and AWS classes with the conversion job, which knows them only through
 * registered makers and callables. When the job needs a cloud endpoint, a maker picks the input or
 * output converter from the job's state and wraps it in a disk object. The AWS export and import
 * steps live elsewhere and reach the converter through a set of lambdas built here, each of which
 * casts the general type down and reports failure if it does not fit.
 */
#include "dux/flows/CloudJob.h"

#include "dux/converters/AzureConverter.h"
#include "dux/endpoints/AWSDisk.h"
#include "dux/endpoints/AzureDisk.h"
#include "dux/texts/Logger.h"
#include "dux/converters/AWSConverter.h"
#include "dux/flows/AwsJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/ConvertJob.h"

using namespace VMConverter;

namespace {

IVMConverter* ConverterOf(const EndpointRequest& request)
{
    const ConvertJobState& state = request.job->State();
    return request.input ? state.m_pConverterInput : state.m_pConverterOutput;
}

// A null converter fails the cast just like one of another class, so both end in the logged
// refusal and a null endpoint.
std::shared_ptr<IDisk> MakeAzureEndpoint(const EndpointRequest& request)
{
    // The endpoint signs its blob requests with the keys the converter reads.
    if (auto* azure = dynamic_cast<AzureConverter*>(ConverterOf(request)))
        return std::make_shared<AzureDisk>(azure);
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid Azure parram.");
    return nullptr;
}

std::shared_ptr<IDisk> MakeAwsEndpoint(const EndpointRequest& request)
{
    // Never refused here: without the AWS converter the endpoint says so itself.
    const ConvertJobState& state = request.job->State();
    const VMEntry& entry = request.input ? state.m_inputVM : state.m_outputVM;
    // The endpoint also gets the job's cancel event, so it has a way to notice a cancel itself.
    return std::make_shared<AWSDisk>(ConverterOf(request), entry.m_name, request.job->Page().GetCancelEvent());
}

// Gives null for a converter of another class; the lambdas below test for that and return false.
AWSConverter* Aws(IVMConverter& converter) { return dynamic_cast<AWSConverter*>(&converter); }

AwsOperations ConverterOperations()
{
    AwsOperations ops;
    ops.bucketName = [] { return GenerateBucketName(); };
    ops.createBucket = [](IVMConverter& c, const std::wstring& bucket) {
        AWSConverter* aws = Aws(c);
        // The tests run left to right, so an empty bucket name is refused before any request is
        // made.
        return aws != nullptr && !bucket.empty() && aws->CreateBucket(bucket);
    };
    ops.deleteBucket = [](IVMConverter& c, const std::wstring& bucket) {
        AWSConverter* aws = Aws(c);
        return aws != nullptr && aws->DeleteBucket(bucket);
    };
    ops.instanceExport = [](IVMConverter& c, const std::wstring& instance, const std::wstring& bucket,
                            ReportCallback report, CancelCheck cancel, std::vector<std::wstring>& objects) {
        AWSConverter* aws = Aws(c);
        return aws != nullptr && aws->InstanceExport(instance, bucket, report, cancel, objects);
    };
    ops.importDisks = [](IVMConverter& c, std::vector<std::shared_ptr<HardDisk>>& disks, const std::wstring& subnet,
                         int32_t guestFamily, ReportCallback report, CancelCheck cancel) {
        AWSConverter* aws = Aws(c);
        return aws != nullptr && aws->ImportS3DisksToEBS(disks, subnet, guestFamily, report, cancel);
    };
    ops.subnets = [](IVMConverter& c, std::vector<std::wstring>& subnets) {
        AWSConverter* aws = Aws(c);
        return aws != nullptr && aws->GetSubnets(subnets);
    };
    ops.newDisk = [](const std::wstring& bucket) -> std::shared_ptr<HardDisk> {
        auto disk = std::make_shared<HardDiskAWS>();
        disk->m_bucketName = bucket;
        return disk;
    };
    ops.bucketOf = [](const HardDisk& disk) {
        const auto* aws = dynamic_cast<const HardDiskAWS*>(&disk);
        // A record of another class gives an empty name, which createBucket refuses, so the
        // whole-VM flow stops before it copies anything.
        return aws != nullptr ? aws->m_bucketName : std::wstring();
    };
    ops.subnetOf = [](const VM& vm) {
        const auto* aws = dynamic_cast<const VM_AWS*>(&vm);
        // An empty result makes the single-disk flow fall back to the first subnet listed.
        return aws != nullptr ? aws->m_subnet : std::wstring();
    };
    return ops;
}

} // namespace

void RegisterCloudConversions()
{
    // Both rows must be in the platform table, as they are dereferenced untested.
    const Platform& azure = *FindPlatformByRecords(ConnectAzure::Records());
    const Platform& aws = *FindPlatformByRecords(ConnectAWS::Records());
    RegisterEndpointMaker(azure.DiskEnd(), MakeAzureEndpoint);
    RegisterEndpointMaker(azure.VmEnd(), MakeAzureEndpoint);
    RegisterEndpointMaker(aws.DiskEnd(), MakeAwsEndpoint);
    RegisterEndpointMaker(aws.VmEnd(), MakeAwsEndpoint);
    RegisterAwsOperations(ConverterOperations());
}
