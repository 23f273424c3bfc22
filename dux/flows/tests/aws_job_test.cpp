// The job's AWS half over recorded AWS operations and endpoints in memory:
// the export of a source, the bucket of every import deleted after it, a
// cancelled copy, and the subnet and platform of a single-disk import.
#include "dux/flows/AwsJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"
#include "dux/job/tests/job_testing.h"
#include "dux/flows/tests/memory_disk.h"

#include "dux/converters/testing/ConverterTesting.h"

#include <gtest/gtest.h>

using namespace VMConverter;

namespace {

// An AWS converter that records what the job asks of it.
class AwsConverter : public FakeConverter {
public:
    AwsConverter() : FakeConverter(AWS)
    {
        newId = L"i-new";
        lastError = L"import refused";
    }
    // What importDisks returns. Set to false, it makes the import step fail while the call is
    // still recorded.
    bool importWorks = true;
    // Object names that instanceExport hands back. The job pairs them with the source's disks, so
    // a test sets their number and order to match the disks, or not to.
    std::vector<std::wstring> exported;
};

// Records of the AWS kind as the job sees them: the operations read their fields.
class AwsDisk : public HardDisk {
public:
    PlatformType getType() const override { return AWS; }
    std::wstring bucket;
};

class AwsVm : public VM {
public:
    PlatformType getType() const override { return AWS; }
    std::wstring subnet;
};

// Copies character by character, which is right only for ASCII. The bucket, subnet and instance
// names of these tests keep to that.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Builds the operations the job calls in place of AWS. Most append a line to aws.calls, so a test
// compares the order of steps as one list. The lambdas hold aws by reference, so a set is usable
// only while that converter lives; SetUp registers a new one for each test.
AwsOperations Recording(AwsConverter& aws)
{
    AwsOperations ops;
    // A fixed name, so the expected calls can tell a bucket named by the job from the "vm-bucket"
    // that Target puts on its disks.
    ops.bucketName = [] { return std::wstring(L"fresh-bucket"); };
    ops.createBucket = [&aws](IVMConverter&, const std::wstring& b) {
        // push_back returns nothing; the comma operator makes the lambda's result true, that is,
        // success.
        return aws.calls.push_back("create " + Narrow(b)), true;
    };
    ops.deleteBucket = [&aws](IVMConverter&, const std::wstring& b) {
        return aws.calls.push_back("delete " + Narrow(b)), true;
    };
    ops.instanceExport = [&aws](IVMConverter&, const std::wstring& instance, const std::wstring& bucket,
                                ReportCallback report, CancelCheck, std::vector<std::wstring>& objects) {
        aws.calls.push_back("export " + Narrow(instance) + " " + Narrow(bucket));
        // Two kinds of report: one without text, and one whose text the first test looks for as a
        // line on the page.
        report(0, "", 50);
        report(1, "Exporting", 0);
        objects = aws.exported;
        return true;
    };
    ops.importDisks = [&aws](IVMConverter&, std::vector<std::shared_ptr<HardDisk>>& disks, const std::wstring& subnet,
                             int32_t family, ReportCallback, CancelCheck) {
        // Records the disk count, subnet and guest family: two disks, subnet-chosen and family 1
        // give "import 2 subnet-chosen 1".
        aws.calls.push_back("import " + std::to_string(disks.size()) + " " + Narrow(subnet) + " " +
                            std::to_string(family));
        return aws.importWorks;
    };
    ops.subnets = [](IVMConverter&, std::vector<std::wstring>& out) {
        // Two entries, so a test can see that the job takes the first one when the target names no
        // subnet.
        out = {L"subnet-first", L"subnet-second"};
        return true;
    };
    ops.newDisk = [](const std::wstring& bucket) {
        auto d = std::make_shared<AwsDisk>();
        d->bucket = bucket;
        return d;
    };
    // These two casts are unchecked: each record that reaches them must be an AwsDisk or AwsVm,
    // which is why SourceVm, Target and newDisk build just those types.
    ops.bucketOf = [](const HardDisk& d) { return static_cast<const AwsDisk&>(d).bucket; };
    ops.subnetOf = [](const VM& vm) { return static_cast<const AwsVm&>(vm).subnet; };
    return ops;
}

struct AwsJob : ::testing::Test {
    static void SetUpTestSuite() { VMConverter::testing::LoadPhrases(); }
    void SetUp() override
    {
        RegisterAwsOperations(Recording(aws));
        // The endpoints of both ends: the inputs read 64 sectors, the outputs keep what they get.
        RegisterEndpointMaker(VmEndOf(VMConverter::AWS), [this](const EndpointRequest& r) -> std::shared_ptr<IDisk> {
            if (r.input)
                return std::make_shared<MemoryDisk>(std::string(64 * 512, '\x42'));
            // Kept so that a test can compare the copied bytes after the job has finished.
            outputs.push_back(std::make_shared<MemoryDisk>(std::string()));
            return outputs.back();
        });
        // Both directions of a single-disk end get a filled disk that nobody keeps, so the
        // single-disk test judges by the recorded calls and not by bytes.
        RegisterEndpointMaker(DiskEndOf(VMConverter::AWS), [](const EndpointRequest&) -> std::shared_ptr<IDisk> {
            return std::make_shared<MemoryDisk>(std::string(64 * 512, '\x42'));
        });
        RegisterEndpointMaker(VmEndOf(VMConverter::HYPER_V),
                              [this](const EndpointRequest& r) -> std::shared_ptr<IDisk> {
                                  opened.push_back(r.input);
                                  return std::make_shared<MemoryDisk>(std::string(64 * 512, '\x42'));
                              });
    }
    void TearDown() override
    {
        // Two of these makers capture the fixture, so they must not stay registered once it is
        // destroyed.
        for (ConvertEnd kind : {VmEndOf(VMConverter::AWS), DiskEndOf(VMConverter::AWS), VmEndOf(VMConverter::HYPER_V)})
            RegisterEndpointMaker(kind, nullptr);
    }
    // A target VM whose disks all lie in vm-bucket, with paths such as vm-bucket/Disk0.vhd. With
    // zero disks the job has to make the record itself through newDisk.
    std::shared_ptr<AwsVm> Target(size_t disks, const std::wstring& subnet = L"subnet-chosen")
    {
        auto vm = std::make_shared<AwsVm>();
        vm->subnet = subnet;
        vm->m_guestFamily = 1;
        for (size_t i = 0; i < disks; ++i) {
            auto d = std::make_shared<AwsDisk>();
            d->bucket = L"vm-bucket";
            d->m_path = L"vm-bucket/Disk" + std::to_wstring(i) + L".vhd";
            vm->m_disks.push_back(d);
        }
        return vm;
    }
    // The calls add up over all jobs of a test, so a test that runs several clears them in
    // between.
    AwsConverter aws;
    std::vector<std::shared_ptr<MemoryDisk>> outputs;
    std::vector<bool> opened;
    TestPage page;
};

// A source named web with disks vol-0, vol-1 and so on. It stands in for the Hyper-V source too,
// whose disk contents come from the registered endpoint maker.
std::shared_ptr<VM> SourceVm(size_t disks)
{
    auto vm = std::make_shared<AwsVm>();
    vm->m_name = L"web";
    for (size_t i = 0; i < disks; ++i) {
        auto d = std::make_shared<AwsDisk>();
        d->m_path = L"vol-" + std::to_wstring(i);
        vm->m_disks.push_back(d);
    }
    return vm;
}

TEST_F(AwsJob, AnInstanceIsExportedThenImportedAndEveryBucketOfAnImportIsDeleted)
{
    aws.exported = {L"exports/web-disk-0.vhd", L"exports/web-disk-1.vhd"};
    ConvertJobState state;
    state.m_source = state.m_target = VmEndOf(VMConverter::AWS);
    // One converter serves both ends, so export and import calls land in the same list and their
    // order can be checked.
    state.m_pConverterInput = state.m_pConverterOutput = &aws;
    state.m_vecInputVMs = {{L"i-web", SourceVm(2)}};
    state.m_vecOutputVMs = {{L"", Target(2)}};
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    // The exact list fixes the order: both buckets exist before the export starts, and the upload
    // bucket goes after the import but before the VM is created. It also shows that fresh-bucket,
    // which holds the export, gets no delete call.
    EXPECT_EQ(aws.calls,
              (std::vector<std::string>{"create vm-bucket", "create fresh-bucket", "export i-web fresh-bucket",
                                        "import 2 subnet-chosen 1", "delete vm-bucket", "CreateVM 2"}));
    // The job has replaced the path vol-1 with the export's second object, so objects are matched
    // to disks by position.
    EXPECT_EQ(state.m_inputVM.m_vm->m_disks[1]->m_path, L"exports/web-disk-1.vhd");
    EXPECT_TRUE(page.HasLine(L"Exporting"));
    EXPECT_TRUE(page.HasLine(L"Creating import image task..."));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1]->bytes, std::string(64 * 512, '\x42'));

    // An import that fails still deletes its bucket; an export of another
    // number of objects than disks copies nothing.
    aws.calls.clear();
    aws.importWorks = false;
    state.m_vecOutputVMs = {{L"", Target(2)}};
    ConversionJob failing(state, page);
    EXPECT_EQ(failing.Convert(), CONVERT_FAILED);
    // The delete being last also proves that no CreateVM follows a failed import.
    EXPECT_EQ(aws.calls.back(), "delete vm-bucket");
    aws.calls.clear();
    // One object is left for two disks. importWorks is still false, but the expected list has no
    // import line, so this run stops before that step.
    aws.exported.pop_back();
    ConversionJob short_(state, page);
    EXPECT_EQ(short_.Convert(), CONVERT_FAILED);
    EXPECT_EQ(aws.calls, (std::vector<std::string>{"create vm-bucket", "create fresh-bucket",
                                                   "export i-web fresh-bucket", "delete vm-bucket"}));
}

TEST_F(AwsJob, ACancelledCopyDeletesTheBucketAndStartsNoImport)
{
    ConvertJobState state;
    state.m_source = VmEndOf(VMConverter::HYPER_V);
    state.m_target = VmEndOf(VMConverter::AWS);
    state.m_pConverterOutput = &aws;
    auto source = SourceVm(1);
    state.m_vecInputVMs = {{L"vm-1", source}};
    state.m_vecOutputVMs = {{L"", Target(1)}};
    page.cancelAfterChecks = 1;
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_CANCELLED);
    // The bucket is created before the copy begins, so a cancelled copy has one to remove; no
    // import or CreateVM may appear.
    EXPECT_EQ(aws.calls, (std::vector<std::string>{"create vm-bucket", "delete vm-bucket"}));
}

TEST_F(AwsJob, ASingleDiskIsImportedWithTheSubnetAndPlatformOfItsTarget)
{
    // Family 0 must reach the import as 2, and an empty subnet as the region's first. An existing
    // target VM gets the disk attached with AddVirtualDisk instead of a CreateVM call.
    struct Case {
        std::wstring subnet;
        int32_t family;
        bool existing;
        std::string import, last;
    } cases[] = {
        {L"subnet-chosen", 1, false, "import 1 subnet-chosen 1", "CreateVM 1"},
        {L"", 0, false, "import 1 subnet-first 2", "CreateVM 1"}, // none chosen: the region's first, Linux
        {L"subnet-chosen", 2, true, "import 1 subnet-chosen 2", "AddVirtualDisk"},
    };
    for (const Case& c : cases) {
        aws.calls.clear();
        ConvertJobState state;
        state.m_source = DiskEndOf(VMConverter::AWS);
        state.m_target = DiskEndOf(VMConverter::AWS);
        state.m_strInputPath = L"/dev/sda1";
        // The object of sda10 comes first on purpose: a plain search for "dev-sda-1" would also
        // match "dev-sda-10" and take the wrong disk.
        aws.exported = {L"e/dev-sda-10.vhd", L"e/dev-sda-1.vhd"};
        state.m_pConverterInput = state.m_pConverterOutput = &aws;
        // No disks on the target, so the imported one comes from newDisk with the job's own bucket
        // name, hence "delete fresh-bucket" below.
        auto target = Target(0, c.subnet);
        target->m_guestFamily = c.family;
        state.m_outputVM = {c.existing ? L"i-existing" : L"", target};
        state.m_ullInputSize = 64 * 512;
        TestPage p;
        ConversionJob job(state, p);
        ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
        EXPECT_EQ(state.m_strInputPath, L"e/dev-sda-1.vhd"); // not the object of sda10
        // Keeps the indexes counted back from the end within the list; size() - 3 would wrap
        // around on a shorter one.
        ASSERT_GE(aws.calls.size(), 4u);
        EXPECT_EQ(aws.calls[aws.calls.size() - 3], c.import);
        EXPECT_EQ(aws.calls[aws.calls.size() - 2], "delete fresh-bucket");
        EXPECT_EQ(aws.calls.back(), c.last);
    }
}

} // namespace
