// The AWS converter against moto_server behind sim/ec2import, on a clock the test drives:
// connection, the instance listing as VM records, the bucket it owns, the import of the
// uploaded disks and the instance made of them.
#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/converters/AWSConverter.h"
#include "dux/platforms/WrapperS3.h"

#include "aws/aws.h"
#include <ec2import/front.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace VMConverter;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

// The moto server as SharedMoto hands it out, fetched again by each SetUp. Null means the tests
// are skipped with the reason below; nothing here frees it.
awstest::MotoPeer* g_converterMoto = nullptr;
std::string g_converterReason;

std::shared_ptr<ConnectAWS> Record(const wchar_t* region = L"us-east-1")
{
    return std::make_shared<ConnectAWS>(L"testing", L"testing", region);
}

// Two routes lead to the same moto server. The converter goes through front, which can inject
// faults and remembers request forms; ec2, s3 and iam go to moto directly, so a test can prepare
// and check state without meeting those faults. Each test calls Connection itself, because SetUp
// only sets the endpoint and the clock.
class Converter : public ::testing::Test {
protected:
    void SetUp() override
    {
        VMConverter::testing::LoadPhrases();
        // The assignment is intended: a null result skips the test before front exists, which is
        // why TearDown checks front.
        if (!(g_converterMoto = awstest::SharedMoto(&g_converterReason)))
            GTEST_SKIP() << g_converterReason;
        front = std::make_unique<ec2import::Front>("127.0.0.1:" + std::to_string(g_converterMoto->port()));
        ASSERT_TRUE(front->start(0));
        converter = std::make_unique<AWSConverter>();
        converter->setEndpoint(front->endpoint());
        converter->setClock(&clock);
        const aws::ClientConfiguration config = g_converterMoto->config();
        ec2 = std::make_unique<aws::EC2Client>(awstest::MotoPeer::credentials(), config);
        s3 = std::make_unique<aws::S3Client>(awstest::MotoPeer::credentials(), config);
        iam = std::make_unique<aws::IAMClient>(awstest::MotoPeer::credentials(), config);
        // Keeps level and text of every report and drops the third argument.
        report = [this](int level, const std::string& text, int) { lines.emplace_back(level, text); };
    }
    void TearDown() override
    {
        // The converter's destructor deletes the bucket it made, and its requests need the front,
        // so it has to go before front->stop(). After a test that has already reset it, this does
        // nothing.
        converter.reset();
        if (front)
            front->stop();
    }
    // Sends one action straight to moto and returns the text at path. A failed call is recorded as
    // a test failure and gives "", while a path that is not in the answer gives "" without one;
    // the test goes on in both cases.
    std::string Query(const std::string& action, const aws::Params& params, const std::string& path)
    {
        auto outcome = ec2->Query(action, params);
        EXPECT_TRUE(outcome.IsSuccess()) << action << ": " << outcome.GetError().message;
        const aws::XmlElement* at = outcome.IsSuccess() ? outcome.GetResult().find(path) : nullptr;
        return at ? at->text : std::string();
    }
    // An image without a platform (so not Windows) and a Windows one.
    std::string Image(bool windows = false)
    {
        // Takes the first image whose "is Windows" equals the argument: with false, an item
        // without a platform compares false == false and matches. A failed listing or no match
        // gives "".
        auto outcome = ec2->Query("DescribeImages", {{"Owner.1", "amazon"}});
        if (outcome.IsSuccess())
            for (const auto* item : outcome.GetResult().child("imagesSet")->all("item"))
                if ((item->childText("platform") == "windows") == windows)
                    return item->childText("imageId");
        return "";
    }
    // Any failure of HeadBucket counts as "does not exist".
    bool BucketExists(const std::string& bucket) { return s3->HeadBucket(bucket).IsSuccess(); }
    bool Reported(int level, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), std::make_pair(level, text)) != lines.end();
    }
    // A fixed VHD uploaded as WrapperS3 writes it.
    void Upload(const std::string& bucket, const std::string& key)
    {
        // Goes to moto directly, not through front. The bucket is set before initOutput, and
        // flush() follows the last write. 2048 sectors of 512 bytes are 1 MiB, written in one
        // call. A failed ASSERT leaves only this helper, not the test that called it.
        WrapperS3 out;
        out.setEndpoint(g_converterMoto->endpoint());
        out.initS3Client("testing", "testing", "us-east-1");
        out.m_bucket = bucket;
        ASSERT_TRUE(out.initOutput(key, 2048));
        std::string data(2048 * 512, '\x11');
        ASSERT_TRUE(out.write(data.data(), 2048));
        ASSERT_TRUE(out.flush());
    }

    std::unique_ptr<ec2import::Front> front;
    // The converter is given a pointer to this clock; declared before the converter, the clock
    // outlives it.
    ManualClock clock;
    std::unique_ptr<AWSConverter> converter;
    std::unique_ptr<aws::EC2Client> ec2;
    std::unique_ptr<aws::S3Client> s3;
    std::unique_ptr<aws::IAMClient> iam;
    std::vector<std::pair<int, std::string>> lines;
    WrapperAWS::ReportCallback report;
};

// Follows one converter through its states: refused, connected, refused again while connected,
// disconnected, and connected to another region.
TEST_F(Converter, ConnectionRulesAndTheRegion)
{
    LogCapture log;
    // A record for another platform is refused and leaves the converter unconnected, so the host
    // listing fails and the region is empty.
    auto other = std::make_shared<ConnectAzure>(L"t", L"c", L"s");
    EXPECT_FALSE(converter->Connection(other));
    std::wstring error;
    EXPECT_TRUE(converter->GetLastError(error));
    EXPECT_EQ(error, L"Invalid parameter.");
    EXPECT_TRUE(log.Has("WARNING: VMConverter::AWSConverter::Connection: inConnectInfo->getType() not AWS"));
    std::vector<std::shared_ptr<Host>> hosts;
    EXPECT_FALSE(converter->GetHostListInfo(hosts));
    EXPECT_EQ(converter->GetRegion(), L"");

    auto first = Record(L"us-east-1");
    ASSERT_TRUE(converter->Connection(first));
    EXPECT_FALSE(converter->Connection(Record(L"eu-west-1"))); // already connected: the first stays
    EXPECT_EQ(converter->GetConnectInfo(), first);
    EXPECT_EQ(converter->GetRegion(), L"us-east-1");
    // The region itself is the one host of an AWS connection.
    ASSERT_TRUE(converter->GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->m_name, L"us-east-1");
    EXPECT_EQ(hosts[0]->getType(), AWS);

    EXPECT_TRUE(converter->Disconnection());
    EXPECT_FALSE(converter->IsConnected());
    ASSERT_TRUE(converter->Connection(Record(L"eu-west-1")));
    EXPECT_EQ(converter->GetRegion(), L"eu-west-1");

    std::vector<std::wstring> labels;
    // The result is an index into labels, so it is checked for a negative value before
    // labels[best] is read. The chosen label must name exactly the 2 CPUs and 4096 MB asked for.
    int64_t best = converter->GetInstanceTypes(2, 4096, labels);
    ASSERT_GE(best, 0);
    EXPECT_EQ(labels.size(), 144u);
    EXPECT_NE(labels[best].find(L"(CPU - 2, memory - 4096 MB)"), std::wstring::npos);
}

// Prepares three instances directly in moto: a running one with a second volume, a stopped Windows
// one and a terminated one. The converter then lists them through front, and the terminated one
// must be left out with a warning.
TEST_F(Converter, InstancesBecomeVmRecords)
{
    LogCapture log;
    ASSERT_TRUE(converter->Connection(Record()));
    std::string image = Image();
    std::string running = Query("RunInstances",
                                {{"ImageId", image},
                                 {"MinCount", "1"},
                                 {"MaxCount", "1"},
                                 {"InstanceType", "m5.large"},
                                 {"TagSpecification.1.ResourceType", "instance"},
                                 {"TagSpecification.1.Tag.1.Key", "Name"},
                                 {"TagSpecification.1.Tag.1.Value", "db"}},
                                "instancesSet/item/instanceId");
    std::string volume = Query("CreateVolume", {{"AvailabilityZone", "us-east-1a"}, {"Size", "8"}}, "volumeId");
    Query("AttachVolume", {{"Device", "/dev/sdf"}, {"InstanceId", running}, {"VolumeId", volume}}, "device");
    std::string stopped = Query("RunInstances", {{"ImageId", Image(true)}, {"MinCount", "1"}, {"MaxCount", "1"}},
                                "instancesSet/item/instanceId");
    Query("StopInstances", {{"InstanceId.1", stopped}}, "instancesSet/item/instanceId");
    std::string gone = Query("RunInstances", {{"ImageId", image}, {"MinCount", "1"}, {"MaxCount", "1"}},
                             "instancesSet/item/instanceId");
    Query("TerminateInstances", {{"InstanceId.1", gone}}, "instancesSet/item/instanceId");

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    EXPECT_EQ(vms.count(FromUtf8(gone)), 0u)
        << ToUtf8(vms[FromUtf8(gone)]->m_name) << " " << vms[FromUtf8(gone)]->m_powerState;
    EXPECT_TRUE(
        log.Has("WARNING: VMConverter::AWSConverter::GetVMListInfo: Instance id " + gone + " state - terminated"));
    ASSERT_EQ(vms.count(FromUtf8(stopped)), 1u);
    // Power state 2 is the stopped instance and 0, further down, the running one. Guest family 1
    // is Windows; 2 is given to the instance whose image states no platform.
    EXPECT_EQ(vms[FromUtf8(stopped)]->m_powerState, 2);
    EXPECT_EQ(vms[FromUtf8(stopped)]->m_guestFamily, 1); // platform "windows"
    // operator[] inserts a null record for an id that is absent, and the cast keeps it null, so
    // the ASSERT ends the test before anything is dereferenced.
    auto vm = std::dynamic_pointer_cast<VM_AWS>(vms[FromUtf8(running)]);
    ASSERT_TRUE(vm);
    EXPECT_TRUE(vm->m_isExisting);
    EXPECT_EQ(vm->m_name, L"db");
    EXPECT_EQ(vm->m_location, L"us-east-1");
    EXPECT_EQ(vm->m_guestFamily, 2);
    EXPECT_EQ(vm->m_powerState, 0);
    EXPECT_EQ(vm->m_cpuCount, 2);
    EXPECT_EQ(vm->m_memoryMB, 8192);
    EXPECT_EQ(vm->m_instanceType, L"m5.large");
    EXPECT_EQ(vm->m_subnet.rfind(L"subnet-", 0), 0u);
    // The image's root volume and the one attached above.
    ASSERT_EQ(vm->m_disks.size(), 2u);
    int systems = 0;
    for (const auto& disk : vm->m_disks) {
        systems += disk->m_isOsDisk;
        if (disk->m_path == FromUtf8(volume)) {
            EXPECT_EQ(disk->m_fileName, L"/dev/sdf");
            // The service states sizes in GiB and the record holds bytes: 8 * 1073741824 =
            // 8589934592.
            EXPECT_EQ(disk->m_capacity, 8589934592ull);
            EXPECT_EQ(disk->m_allocatedSize, 8589934592ull);
            EXPECT_FALSE(disk->m_isOsDisk);
        }
    }
    EXPECT_EQ(systems, 1);
    // The instance's root device names its boot volume, the first disk.
    EXPECT_TRUE(vm->m_bootDiskStated);
    EXPECT_TRUE(vm->m_disks[0]->m_isOsDisk);
    ASSERT_EQ(vm->m_networks.size(), 1u);
    EXPECT_EQ(vm->m_networks[0]->m_name.rfind(L"eni-", 0), 0u);

    // A failing volume listing ends the whole listing; so does the instance listing.
    front->fail("DescribeVolumes", {400, "InternalError", "Volumes unavailable", 1});
    std::map<std::wstring, std::shared_ptr<VM>> partial;
    // The instances could be listed here and only their volumes could not; the caller still gets
    // false.
    EXPECT_FALSE(converter->GetVMListInfo(partial));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AWSConverter::GetVMListInfo: describeVolumes - Volumes unavailable"));
    front->fail("DescribeInstances", {503, "Unavailable", "Try later", 1});
    EXPECT_FALSE(converter->GetVMListInfo(partial));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::AWSConverter::GetVMListInfo: describeInstances - Try later"));
}

// One bucket is made behind the converter's back and one through it; the end of the converter may
// take only the second.
TEST_F(Converter, OnlyItsOwnBucketIsDeletedAtTheEnd)
{
    ASSERT_TRUE(converter->Connection(Record()));
    ASSERT_TRUE(s3->CreateBucket("users-own", "", "BucketOwnerPreferred").IsSuccess());
    ASSERT_TRUE(converter->CreateBucket(L"converter-made"));
    EXPECT_TRUE(converter->IsOwnBucket(L"converter-made"));
    EXPECT_FALSE(converter->IsOwnBucket(L"users-own"));
    // S3 refuses to delete a bucket that still holds objects, so the converter has to empty its
    // bucket first.
    ASSERT_TRUE(s3->PutObject("converter-made", "OsDisk.vhd", "x").IsSuccess());
    converter.reset();
    EXPECT_FALSE(BucketExists("converter-made"));
    EXPECT_TRUE(BucketExists("users-own"));
}

// Runs the whole way from uploaded files to a listed instance, then repeats the import with a
// second disk that cannot be found. The import writes each new id into the disk records passed in,
// and CreateVM reads them from the same records.
TEST_F(Converter, UploadedDisksImportAndMakeTheInstance)
{
    ASSERT_TRUE(converter->Connection(Record()));
    ASSERT_TRUE(converter->CreateBucket(L"import-disks"));
    Upload("import-disks", "OsDisk.vhd");
    Upload("import-disks", "DataDisk_1.vhd");
    std::vector<std::shared_ptr<HardDisk>> disks;
    for (const wchar_t* key : {L"OsDisk.vhd", L"DataDisk_1.vhd"}) {
        auto disk = std::make_shared<HardDiskAWS>();
        disk->m_bucketName = L"import-disks";
        disk->m_fileName = key;
        disk->m_path = std::wstring(L"import-disks/") + key;
        // True only for the first key, since the list is still empty then; this makes OsDisk.vhd
        // the system disk.
        disk->m_isOsDisk = disks.empty();
        disks.push_back(disk);
    }
    std::vector<std::wstring> subnets;
    ASSERT_TRUE(converter->GetSubnets(subnets));
    ASSERT_FALSE(subnets.empty());
    // The 2 stands for the guest family and becomes Platform "Linux" in the request; the second
    // run below passes 1 and gets "Windows".
    ASSERT_TRUE(converter->ImportS3DisksToEBS(disks, subnets[0], 2, report, [] { return false; }));
    auto os = std::static_pointer_cast<HardDiskAWS>(disks[0]);
    auto data = std::static_pointer_cast<HardDiskAWS>(disks[1]);
    // The system disk ends as an image and the data disk as a volume, which the id prefixes show.
    EXPECT_EQ(os->m_importedId.rfind(L"ami-", 0), 0u);
    EXPECT_EQ(data->m_importedId.rfind(L"vol-", 0), 0u);
    EXPECT_EQ(front->lastForm("ImportImage")["Platform"], "Linux");
    EXPECT_TRUE(Reported(1, "Deleting role..."));
    EXPECT_FALSE(iam->Query("GetRole", {{"RoleName", "vmimport-for-import-disks"}}).IsSuccess());
    EXPECT_EQ(clock.Sleeps().front(), std::chrono::seconds(30)); // the pause after the role

    auto vm = std::make_shared<VM_AWS>();
    vm->m_name = L"converted";
    vm->m_instanceType = L"t3.micro";
    // The key pair is created first, so the name the new instance refers to exists.
    vm->m_keyPair = FromUtf8(Query("CreateKeyPair", {{"KeyName", "converter"}}, "keyName"));
    vm->m_disks = disks;
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(vm, id));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    ASSERT_EQ(vms.count(id), 1u);
    // The imported data volume must be attached to the new instance under /dev/sdf, the first
    // letter the wrapper hands out.
    auto& made = vms[id]->m_disks;
    EXPECT_TRUE(std::any_of(made.begin(), made.end(), [&](const auto& d) {
        return d->m_path == data->m_importedId && d->m_fileName == L"/dev/sdf";
    }));

    // The second disk fails: the first keeps its id, no "Deleting role..." line, and the role
    // that grants access to the bucket is still removed.
    lines.clear();
    // Emptied so that an id found after the second run can only come from that run.
    os->m_importedId.clear();
    data->m_fileName = L"DataDisk_9.vhd"; // never uploaded
    EXPECT_FALSE(converter->ImportS3DisksToEBS(disks, subnets[0], 1, report, [] { return false; }));
    EXPECT_EQ(os->m_importedId.rfind(L"ami-", 0), 0u);
    EXPECT_EQ(front->lastForm("ImportImage")["Platform"], "Windows");
    EXPECT_FALSE(Reported(1, "Deleting role..."));
    EXPECT_FALSE(iam->Query("GetRole", {{"RoleName", "vmimport-for-import-disks"}}).IsSuccess());

    std::wstring none;
    // A VM record that is no VM_AWS and reports another platform; CreateVM must refuse it with an
    // error rather than treat it as one of its own.
    class OtherVm : public VM {
        PlatformType getType() const override { return KVM; }
    };
    EXPECT_FALSE(converter->CreateVM(std::make_shared<OtherVm>(), none));
    std::wstring error;
    converter->GetLastError(error);
    EXPECT_EQ(error, L"Invalid parameter.");
}

} // namespace
