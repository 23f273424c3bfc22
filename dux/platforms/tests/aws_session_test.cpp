// The AWS session against moto_server, with a clock that the test drives.
#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/WrapperAWS.h"

#include "aws/aws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

// Set again by SetUp before each test of the fixture. When it is null the test is skipped, with
// g_reason as the text.
awstest::MotoPeer* g_moto = nullptr;
std::string g_reason;

// The wrapper under test works beside plain EC2 and S3 clients on the same emulator. Those prepare
// resources and look at the results without going through the wrapper, so a fault in the wrapper
// cannot hide itself.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        VMConverter::testing::LoadPhrases();
        // A skip in SetUp returns at once and the test body is not run, so the tests may use
        // g_moto and the clients without checking them.
        if (!(g_moto = awstest::SharedMoto(&g_reason)))
            GTEST_SKIP() << g_reason;
        wrapper.setEndpoint(g_moto->endpoint());
        wrapper.setClock(&clock);
        ASSERT_TRUE(wrapper.createEC2Client("testing", "testing", "us-east-1"));
        const aws::ClientConfiguration config = g_moto->config();
        ec2 = std::make_unique<aws::EC2Client>(awstest::MotoPeer::credentials(), config);
        s3 = std::make_unique<aws::S3Client>(awstest::MotoPeer::credentials(), config);
    }
    // Returns the text at the path, or an empty string when the request failed or the element is
    // absent. A failed request marks the test as failed but does not stop it, so a caller may go
    // on with an empty id.
    std::string Query(const std::string& action, const aws::Params& params, const std::string& path)
    {
        auto outcome = ec2->Query(action, params);
        EXPECT_TRUE(outcome.IsSuccess()) << action << ": " << outcome.GetError().message;
        const aws::XmlElement* at = outcome.IsSuccess() ? outcome.GetResult().find(path) : nullptr;
        return at ? at->text : std::string();
    }
    std::string Image() { return Query("DescribeImages", {{"Owner.1", "amazon"}}, "imagesSet/item/imageId"); }
    std::string Volume()
    {
        // The size of 2 GiB is checked again by the test of the volumes.
        return Query("CreateVolume", {{"AvailabilityZone", "us-east-1a"}, {"Size", "2"}}, "volumeId");
    }

    // Declared before the wrapper, which is given its address: members are destroyed in reverse
    // order, so the clock outlives the wrapper.
    ManualClock clock;
    WrapperAWS wrapper;
    std::unique_ptr<aws::EC2Client> ec2;
    std::unique_ptr<aws::S3Client> s3;
};

// Not a test of the fixture, so it needs no emulator and runs even where the others are skipped.
TEST(SessionLife, WithoutClientsEveryOperationIsNotInitialized)
{
    VMConverter::testing::LoadPhrases();
    LogCapture log;
    WrapperAWS wrapper;
    std::vector<std::string> out;
    EXPECT_FALSE(wrapper.getSubnets(out));
    EXPECT_FALSE(wrapper.getKeyPairs(out));
    EXPECT_FALSE(wrapper.getSecurityGroups(out));
    std::vector<WrapperAWS::VolumeInfo> volumes;
    EXPECT_FALSE(wrapper.describeVolumes({}, {"vol-1"}, volumes));
    EXPECT_FALSE(wrapper.deleteBucket("b"));
    std::wstring id;
    EXPECT_FALSE(wrapper.createInstance(std::make_shared<VMConverter::VM_AWS>(), id));
    EXPECT_EQ(wrapper.getLastError(), "Not Initialized.");
    for (const char* line : {"ERROR: WrapperAWS::getSubnets: Don't initialized EC2 client",
                             "ERROR: WrapperAWS::getSecurityGroups: Don't initialized EC2 client",
                             "ERROR: WrapperAWS::describeVolumes: Don't initialized EC2 client",
                             "ERROR: WrapperAWS::deleteBucket: Don't initialized S3 client",
                             "ERROR: WrapperAWS::createInstance: Don't initialized EC2 client"})
        EXPECT_TRUE(log.Has(line)) << line;
    // A refused listing leaves the caller's vector as it was.
    EXPECT_TRUE(out.empty());
}

// The live count is compared with exact numbers, so no other WrapperAWS may exist in the process
// while this runs. The fixture's wrappers meet that, as each goes away with its test.
TEST(SessionLife, TheSdkLivesWhileAnyWrapperDoes)
{
    int base = aws::InitCount();
    {
        auto first = std::make_unique<WrapperAWS>();
        int live = aws::InitCount();
        {
            WrapperAWS second;
            EXPECT_EQ(aws::InitCount(), live);
        }
        EXPECT_EQ(aws::InitCount(), live); // the first still lives
        EXPECT_EQ(WrapperAWS::LiveCount(), 1);
    }
    EXPECT_EQ(WrapperAWS::LiveCount(), 0);
    // The expected count ends one below a positive base and otherwise at zero: a base of 2 gives
    // 1, and a base of 0 stays 0.
    EXPECT_EQ(aws::InitCount(), base > 0 ? base - 1 : 0);
}

TEST_F(Session, ListingsAppendInResponseOrder)
{
    // The vector starts with an entry of its own to show that a listing adds to it and does not
    // clear it.
    std::vector<std::string> regions{"kept"};
    ASSERT_TRUE(wrapper.getRegions("testing", "testing", regions));
    EXPECT_EQ(regions.front(), "kept");
    EXPECT_NE(std::find(regions.begin(), regions.end(), "eu-central-1"), regions.end());

    Query("CreateKeyPair", {{"KeyName", "converter-key"}}, "keyName");
    std::vector<std::string> keys, subnets, groups;
    ASSERT_TRUE(wrapper.getKeyPairs(keys));
    EXPECT_NE(std::find(keys.begin(), keys.end(), "converter-key"), keys.end());
    ASSERT_TRUE(wrapper.getSubnets(subnets));
    ASSERT_FALSE(subnets.empty());
    // rfind with position 0 can match only at the start, so a result of 0 means that the text has
    // the prefix.
    for (const auto& s : subnets)
        EXPECT_EQ(s.rfind("subnet-", 0), 0u) << s;
    ASSERT_TRUE(wrapper.getSecurityGroups(groups));
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().rfind("sg-", 0), 0u); // ids, not names
}

TEST_F(Session, VolumesShowTheirDeviceOnTheInstanceAskedAbout)
{
    LogCapture log;
    std::vector<WrapperAWS::VolumeInfo> volumes;
    WrapperAWS::InstanceInfo asked;
    asked.instanceId = "i-none";
    // No ids is a success with a warning, and nothing is added, as the size of 1 after the next
    // call shows. EC2 takes a request without ids as one for all volumes, so an empty list must
    // not simply be passed on.
    EXPECT_TRUE(wrapper.describeVolumes(asked, {}, volumes));
    EXPECT_TRUE(log.Has("WARNING: WrapperAWS::describeVolumes: Volumes is empty, instanceId - i-none"));

    std::string instance = Query("RunInstances", {{"ImageId", Image()}, {"MinCount", "1"}, {"MaxCount", "1"}},
                                 "instancesSet/item/instanceId");
    std::string volume = Volume();
    Query("AttachVolume", {{"Device", "/dev/sdk"}, {"InstanceId", instance}, {"VolumeId", volume}}, "device");
    asked.instanceId = instance;
    ASSERT_TRUE(wrapper.describeVolumes(asked, {volume}, volumes));
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].volumeId, volume);
    EXPECT_EQ(volumes[0].device, "/dev/sdk");
    EXPECT_EQ(volumes[0].sizeGiB, 2);
    // The volume is still attached, but not to the instance asked about, so its device is empty.
    // Results are appended, which puts this one at index 1.
    asked.instanceId = "i-other";
    ASSERT_TRUE(wrapper.describeVolumes(asked, {volume}, volumes));
    EXPECT_EQ(volumes[1].device, "");

    // One unknown id fails the whole call, and the service's message, which names the id, becomes
    // the last error.
    EXPECT_FALSE(wrapper.describeVolumes(asked, {"vol-00000000000000000"}, volumes));
    EXPECT_NE(wrapper.getLastError().find("vol-00000000000000000"), std::string::npos);
    EXPECT_TRUE(log.HasPart("ERROR: WrapperAWS::describeVolumes: DescribeVolumes is fail - "));
}

TEST_F(Session, InstanceFromTheImageWithItsDataVolumesAttached)
{
    LogCapture log;
    auto vm = std::make_shared<VMConverter::VM_AWS>();
    vm->m_name = L"converted";
    vm->m_instanceType = L"t3.medium";
    auto system = std::make_shared<VMConverter::HardDiskAWS>();
    system->m_isOsDisk = true;
    // For the system disk the imported id is that of an image; for the data disks it is that of a
    // volume.
    system->m_importedId = VMConverter::FromUtf8(Image());
    auto data1 = std::make_shared<VMConverter::HardDiskAWS>();
    data1->m_importedId = VMConverter::FromUtf8(Volume());
    auto data2 = std::make_shared<VMConverter::HardDiskAWS>();
    data2->m_importedId = VMConverter::FromUtf8(Volume());
    // The system disk stands between the data disks on purpose: device letters must be counted
    // over the data disks alone, giving /dev/sdf and /dev/sdg without a gap. No subnet or group is
    // set, so the wrapper has to pick them, as its log lines show.
    vm->m_disks = {data1, system, data2};

    std::wstring id;
    ASSERT_TRUE(wrapper.createInstance(vm, id)) << wrapper.getLastError();
    std::string instance = VMConverter::ToUtf8(id);
    EXPECT_TRUE(log.Has("INFO: WrapperAWS::createInstance: instanceId - " + instance));
    EXPECT_TRUE(log.Has("INFO: WrapperAWS::createInstance: type - t3.medium."));
    EXPECT_TRUE(log.HasPart("INFO: WrapperAWS::createInstance: subnetId - subnet-"));
    EXPECT_TRUE(log.HasPart("INFO: WrapperAWS::createInstance: groupId - sg-"));
    // The wait of 20 seconds is only recorded by the manual clock, which lets the test check its
    // length.
    ASSERT_FALSE(clock.Sleeps().empty());
    EXPECT_EQ(clock.Sleeps().front(), std::chrono::seconds(20));

    auto described = ec2->Query("DescribeInstances", {{"InstanceId.1", instance}});
    ASSERT_TRUE(described.IsSuccess());
    const aws::XmlElement* item = described.GetResult().find("reservationSet/item/instancesSet/item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->find("tagSet/item/value")->text, "converted");
    std::map<std::string, std::string> devices;
    // The instance's root disk is among these mappings too, so the volumes are looked up by device
    // name and not by position. A device that is absent reads as an empty string and fails the
    // comparison.
    for (const auto* mapping : item->child("blockDeviceMapping")->all("item"))
        devices[mapping->childText("deviceName")] =
            mapping->find("ebs/volumeId") ? mapping->find("ebs/volumeId")->text : "";
    EXPECT_EQ(devices["/dev/sdf"], VMConverter::ToUtf8(data1->m_importedId));
    EXPECT_EQ(devices["/dev/sdg"], VMConverter::ToUtf8(data2->m_importedId));

    // A volume that cannot be attached fails the launch.
    auto missing = std::make_shared<VMConverter::HardDiskAWS>();
    missing->m_importedId = L"vol-00000000000000000";
    vm->m_disks = {system, missing};
    EXPECT_FALSE(wrapper.createInstance(vm, id));
    EXPECT_NE(wrapper.getLastError().find("vol-00000000000000000"), std::string::npos);
    // Attaching starts by describing the volume, so the unknown id already fails there and the
    // message names DescribeVolumes.
    EXPECT_TRUE(log.HasPart("ERROR: WrapperAWS::AttachVolume: [AttachVolume] DescribeVolumes failed: "));
}

TEST_F(Session, RunInstancesRefusalIsTheLastError)
{
    LogCapture log;
    // The VM has no disks, and its subnet is set, so none is picked for it. The wording of the
    // refusal is the service's, so the test asks only that there is some.
    auto vm = std::make_shared<VMConverter::VM_AWS>();
    vm->m_instanceType = L"t3.medium";
    vm->m_subnet = L"subnet-00000000"; // unknown
    std::wstring id;
    EXPECT_FALSE(wrapper.createInstance(vm, id));
    EXPECT_FALSE(wrapper.getLastError().empty());
    EXPECT_TRUE(log.HasPart("ERROR: WrapperAWS::createInstance: RunInstances is fail - "));
}

TEST_F(Session, BucketOfMoreThanOnePageIsEmptiedAndRemoved)
{
    ASSERT_TRUE(wrapper.createBucket("uploads-eu", "eu-central-1"));
    EXPECT_TRUE(clock.Sleeps().empty()); // answered at the first check
    // The emulator serves each request on a thread of its own: the objects
    // go in from several clients at once.
    std::atomic<int> next{0}, stored{0};
    // Each thread has a client of its own and shares only the two atomics. The increment gives
    // every index to exactly one thread, and a thread stops when it draws 1001 or more. The joins
    // come before the total is read.
    std::vector<std::thread> putters;
    for (int t = 0; t < 8; ++t)
        putters.emplace_back([&] {
            aws::S3Client client(awstest::MotoPeer::credentials(), g_moto->config());
            for (int i; (i = next++) < 1001;)
                stored += client.PutObject("uploads-eu", "disk-" + std::to_string(i), "x").IsSuccess() ? 1 : 0;
        });
    for (auto& t : putters)
        t.join();
    // A listing page holds at most 1000 keys, so the object numbered 1001 is what forces a second
    // page. With fewer stored, a deletion that reads one page would pass as well.
    ASSERT_EQ(stored, 1001);
    ASSERT_TRUE(wrapper.deleteBucket("uploads-eu")) << wrapper.getLastError();
    EXPECT_FALSE(s3->HeadBucket("uploads-eu").IsSuccess());

    LogCapture log;
    EXPECT_FALSE(wrapper.deleteBucket("uploads-eu"));
    EXPECT_TRUE(log.HasPart("ERROR: WrapperAWS::deleteBucket: ListObjects is fail - "));
}

} // namespace

namespace {

TEST_F(Session, InstancesAreListedWithTheirNameTypeAndDisks)
{
    std::string image = Image();
    // The rows without a tag, with an empty name and with a non-ASCII name must all be listed
    // under the instance id. The type that is not in the table must still get its processors and
    // memory.
    struct Row {
        const char* type;
        const char* name; // nullptr: no Name tag
        bool listedUnderName;
        int vcpus;
        int64_t memoryMB;
    } rows[] = {
        {"t2.micro", "web-01", true, 1, 1024},
        {"t3.large", nullptr, false, 2, 8192},
        {"m5.xlarge", "", false, 4, 16384},
        {"c5.large", "caf\xc3\xa9", false, 2, 4096}, // a byte of 0x80 or above
        {"a1.large", "unknown-type", true, 2, 4096}, // not in the table
    };
    // The pointers lead into the rows array, which outlives the map.
    std::map<std::string, const Row*> byId;
    for (const auto& row : rows) {
        aws::Params params{{"ImageId", image}, {"MinCount", "1"}, {"MaxCount", "1"}, {"InstanceType", row.type}};
        // A null name sends no tag at all, while an empty one sends a tag with an empty value;
        // these are two different cases for the wrapper.
        if (row.name) {
            params.emplace_back("TagSpecification.1.ResourceType", "instance");
            params.emplace_back("TagSpecification.1.Tag.1.Key", "Name");
            params.emplace_back("TagSpecification.1.Tag.1.Value", row.name);
        }
        byId[Query("RunInstances", params, "instancesSet/item/instanceId")] = &row;
    }
    // The one default element shows that the listing appends; the loop therefore starts at 1.
    std::vector<WrapperAWS::InstanceInfo> instances(1);
    ASSERT_TRUE(wrapper.describeInstances(instances));
    size_t seen = 0;
    for (size_t i = 1; i < instances.size(); ++i) {
        const auto& info = instances[i];
        auto found = byId.find(info.instanceId);
        // The emulator may hold instances that other tests launched, so those with unknown ids are
        // passed over.
        if (found == byId.end())
            continue;
        ++seen;
        const Row& row = *found->second;
        EXPECT_EQ(info.name, row.listedUnderName ? std::string(row.name) : info.instanceId) << row.type;
        EXPECT_EQ(info.instanceType, row.type);
        EXPECT_EQ(info.vcpus, row.vcpus) << row.type;
        EXPECT_EQ(info.memoryMB, row.memoryMB) << row.type;
        EXPECT_EQ(info.state, "running");
        EXPECT_EQ(info.subnetId.rfind("subnet-", 0), 0u);
        EXPECT_FALSE(info.rootDeviceName.empty());
        ASSERT_EQ(info.volumeIds.size(), 1u); // the root volume
        EXPECT_EQ(info.volumeIds[0].rfind("vol-", 0), 0u);
        ASSERT_EQ(info.networkInterfaceIds.size(), 1u);
        EXPECT_EQ(info.networkInterfaceIds[0].rfind("eni-", 0), 0u);
        EXPECT_EQ(info.uefi, 0);
    }
    // Without this count the loop would pass on an empty listing. It also fails when a launch gave
    // no id, as no listed instance would then match that row.
    EXPECT_EQ(seen, std::size(rows));

    WrapperAWS unconnected;
    LogCapture log;
    EXPECT_FALSE(unconnected.describeInstances(instances));
    EXPECT_EQ(unconnected.getLastError(), "Not Initialized.");
    EXPECT_TRUE(log.Has("ERROR: WrapperAWS::describeInstances: Don't initialized EC2 client"));
}

} // namespace
