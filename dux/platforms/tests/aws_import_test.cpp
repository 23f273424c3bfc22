// Export and import through S3 against sim/ec2import in front of moto_server, on a clock the
// test drives: the export of a moto instance, the import of its disks as an image and a volume,
// the instance made of them, and the role and image cleaned up on every way out.
#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/WrapperAWS.h"
#include "dux/platforms/WrapperS3.h"

#include "aws/aws.h"
#include <ec2import/front.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

// Set by each SetUp from SharedMoto; null skips the test and the string beside it says why. The
// server is shared, so what one test leaves in it is still there for the next.
awstest::MotoPeer* g_importMoto = nullptr;
std::string g_importReason;

// One call of the report callback. In these tests level 0 carries progress in percent, 1 a message
// and 2 an error.
struct Line {
    int level;
    std::string text;
    int percent;
};

// A fixed VHD of sectors sectors (the footer after the data), as WrapperS3 uploads it.
std::string Upload(const awstest::MotoPeer& moto, const std::string& bucket, const std::string& key, uint64_t sectors)
{
    // Returns "" on success and the error text otherwise, so that comparing with "" prints the
    // reason. Data goes out in chunks of 64 sectors (32768 bytes): 4096 sectors take 64 writes.
    // The sector count has to be a multiple of 64, because the last write is not shortened.
    WrapperS3 s3;
    s3.setEndpoint(moto.endpoint());
    s3.initS3Client("testing", "testing", "us-east-1");
    s3.m_bucket = bucket;
    if (!s3.initOutput(key, sectors))
        return s3.getLastError();
    std::string chunk(512 * 64, '\x5a');
    for (uint64_t s = 0; s < sectors; s += 64)
        if (!s3.write(chunk.data(), 64))
            return s3.getLastError();
    return s3.flush() ? "" : s3.getLastError();
}

// The wrapper under test talks to front, which plays the scripted states of export and import
// tasks, injects faults and records requests, with moto behind it. The clients ec2, iam and s3
// talk to moto directly, so they see what is really left there and their calls do not show up in
// Count(). Pauses go to the manual clock.
class ImportExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        VMConverter::testing::LoadPhrases();
        if (!(g_importMoto = awstest::SharedMoto(&g_importReason)))
            GTEST_SKIP() << g_importReason;
        front = std::make_unique<ec2import::Front>("127.0.0.1:" + std::to_string(g_importMoto->port()));
        ASSERT_TRUE(front->start(0));
        // Endpoint and clock come first, so the client is created against the front and not the
        // real service.
        wrapper.setEndpoint(front->endpoint());
        wrapper.setClock(&clock);
        ASSERT_TRUE(wrapper.createEC2Client("testing", "testing", "us-east-1"));
        const aws::ClientConfiguration config = g_importMoto->config();
        ec2 = std::make_unique<aws::EC2Client>(awstest::MotoPeer::credentials(), config);
        iam = std::make_unique<aws::IAMClient>(awstest::MotoPeer::credentials(), config);
        s3 = std::make_unique<aws::S3Client>(awstest::MotoPeer::credentials(), config);
        // The counter is static and runs on across the tests: transfer-1, transfer-2 and so on. As
        // the role name is made from the bucket name, each test also gets a role name of its own
        // in the shared server.
        bucket = "transfer-" + std::to_string(++s_bucket);
        ASSERT_TRUE(s3->CreateBucket(bucket, "", "BucketOwnerPreferred").IsSuccess());
        report = [this](int level, const std::string& text, int percent) { lines.push_back({level, text, percent}); };
    }
    void TearDown() override
    {
        // front is null when SetUp skipped the test. The buckets stay in moto.
        if (front)
            front->stop();
    }

    // Returns the text at path in the answer. A failed call is recorded as a test failure but does
    // not end the test; it gives "" like a path that is not found.
    std::string Query(aws::QueryClient& client, const std::string& action, const aws::Params& params,
                      const std::string& path)
    {
        auto outcome = client.Query(action, params);
        EXPECT_TRUE(outcome.IsSuccess()) << action << ": " << outcome.GetError().message;
        const aws::XmlElement* at = outcome.IsSuccess() ? outcome.GetResult().find(path) : nullptr;
        return at ? at->text : std::string();
    }
    // Starts one instance from the first image that the listing returns.
    std::string Instance()
    {
        std::string image = Query(*ec2, "DescribeImages", {{"Owner.1", "amazon"}}, "imagesSet/item/imageId");
        return Query(*ec2, "RunInstances", {{"ImageId", image}, {"MinCount", "1"}, {"MaxCount", "1"}},
                     "instancesSet/item/instanceId");
    }
    bool RoleExists(const std::string& role) { return iam->Query("GetRole", {{"RoleName", role}}).IsSuccess(); }
    // Needs both a successful answer and an item in it, so an error for an unknown id and an empty
    // list both mean "gone".
    bool ImageExists(const std::string& image)
    {
        auto outcome = ec2->Query("DescribeImages", {{"ImageId.1", image}});
        return outcome.IsSuccess() && outcome.GetResult().find("imagesSet/item");
    }
    // Counts the requests that front has seen since SetUp started it. Tests with several runs take
    // the difference of two counts.
    int Count(const std::string& action)
    {
        auto actions = front->actions();
        return int(std::count(actions.begin(), actions.end(), action));
    }
    // The whole text and the level must match; the percent is ignored.
    bool Reported(int level, const std::string& text)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const Line& l) { return l.level == level && l.text == text; });
    }

    static inline int s_bucket = 0;
    std::unique_ptr<ec2import::Front> front;
    // Declared before wrapper, which is given a pointer to it, so the clock is destroyed later.
    ManualClock clock;
    WrapperAWS wrapper;
    std::unique_ptr<aws::EC2Client> ec2;
    std::unique_ptr<aws::IAMClient> iam;
    std::unique_ptr<aws::S3Client> s3;
    std::string bucket;
    std::vector<Line> lines;
    WrapperAWS::ReportCallback report;
};

TEST(RoleName, CutToSixtyFourCharacters)
{
    EXPECT_EQ(WrapperAWS::RoleNameFor("short"), "vmimport-for-short");
    // "vmimport-for-" has 13 characters, so the full name would have 13 + 57 = 70; the last 6 are
    // cut off because IAM allows 64 in a role name.
    std::string bucket = "dux-converter-bucket-" + std::string(36, 'a'); // 57 characters
    std::string role = WrapperAWS::RoleNameFor(bucket);
    EXPECT_EQ(role.size(), 64u);
    EXPECT_EQ(role, ("vmimport-for-" + bucket).substr(0, 64));
}

// Follows one export that succeeds, from the request to the clean-up, in a bucket that already
// holds other VHD files.
TEST_F(ImportExport, ExportTakesOnlyTheObjectOfItsTask)
{
    LogCapture log;
    std::string instance = Instance();
    ASSERT_TRUE(s3->PutObject(bucket, "old-export.vhd", "earlier").IsSuccess()); // not this export's
    // Lies under exports/ as well, so neither the extension nor that folder is enough to pick the
    // right object.
    ASSERT_TRUE(s3->PutObject(bucket, "exports/other.vhd", "other").IsSuccess());
    front->exportContent(std::string(4096, 'e'));
    // Each pair is the status and the progress that one poll of the export task gets; an empty
    // progress means that none is stated.
    front->script("export", {{"active", ""}, {"active", "37"}, {"active", "1"}, {"completed", "100"}});

    std::vector<std::wstring> disks;
    // A null cancel query is allowed and means that the export cannot be cancelled.
    ASSERT_TRUE(wrapper.exportInstanceToS3(instance, bucket, nullptr, report, disks)) << wrapper.getLastError();
    auto tasks = front->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(disks.size(), 1u);
    // The service names the object after the prefix and the task id, for example exports/<image
    // id>/<task id>.vhd. The wrapper returns it with the bucket in front.
    std::string key = tasks[0].prefix + tasks[0].id + ".vhd";
    EXPECT_EQ(VMConverter::ToUtf8(disks[0]), bucket + "/" + key);
    auto object = s3->GetObject(bucket, key);
    ASSERT_TRUE(object.IsSuccess());
    EXPECT_EQ(object.GetResult(), std::string(4096, 'e'));

    // The request carried the role, the format and a prefix of this export alone.
    auto form = front->lastForm("ExportImage");
    EXPECT_EQ(form["DiskImageFormat"], "VHD");
    EXPECT_EQ(form["RoleName"], WrapperAWS::RoleNameFor(bucket));
    EXPECT_EQ(form["S3ExportLocation.S3Prefix"], "exports/" + tasks[0].imageId + "/");
    // NoReboot lets the instance run on while its image is taken.
    EXPECT_EQ(front->lastForm("CreateImage")["NoReboot"], "true");

    // Progress runs from 50 to 100 during the export; the first poll without progress sends none.
    std::vector<int> percents;
    for (const auto& l : lines)
        if (l.level == 0)
            percents.push_back(l.percent);
    // The export fills the upper half of the scale: 50 + 37 / 2 = 68, 50 + 1 / 2 = 50 and 50 + 100
    // / 2 = 100 in whole numbers. A step back in the service's progress is passed on as it is.
    EXPECT_EQ(percents, (std::vector<int>{68, 50, 100}));
    EXPECT_TRUE(Reported(1, "Found exported disk: " + key));
    EXPECT_TRUE(Reported(1, "Export completed successfully."));
    EXPECT_TRUE(Reported(1, "IAM role deleted: " + WrapperAWS::RoleNameFor(bucket)));
    // The image made for the export and the role are gone again.
    EXPECT_FALSE(ImageExists(tasks[0].imageId));
    EXPECT_FALSE(RoleExists(WrapperAWS::RoleNameFor(bucket)));
    std::vector<std::chrono::milliseconds> sleeps = clock.Sleeps();
    ASSERT_GE(sleeps.size(), 5u);
    EXPECT_EQ(sleeps[0], std::chrono::seconds(10)); // the image wait
    EXPECT_EQ(sleeps[1], std::chrono::seconds(15)); // the export task's polls
}

// Ends the export at one stage after another. Every row uses the same bucket and so the same role
// name; a role left behind by one row would be in the way of the next.
TEST_F(ImportExport, RoleAndImageAreRemovedOnEveryWayOut)
{
    std::string instance = Instance();
    const std::string role = WrapperAWS::RoleNameFor(bucket);
    struct Row {
        const char* name;
        const char* failing; // the action that fails, or ""
        int cancelAtPoll; // the cancel query answers true from this call on (0: never)
        const char* step; // the export's script: "" default, "failed" the task fails
        const char* reported;
        bool imageMade;
    } rows[] = {
        {"CreateImage fails", "CreateImage", 0, "", "CreateImage failed: Injected failure", false},
        {"image wait fails", "DescribeImages", 0, "", "DescribeImages failed: Injected failure", true},
        {"cancel in the image wait", "", 1, "", "AMI creation cancelled by user.", true},
        {"ExportImage fails", "ExportImage", 0, "", "ExportImage failed: Injected failure", true},
        {"export wait fails", "DescribeExportImageTasks", 0, "", "DescribeExportImageTasks failed: Injected failure",
         true},
        {"cancel in the export wait", "", 2, "", "Export cancelled by user.", true},
        {"export task fails", "", 0, "failed", "Export task failed or cancelled.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lines.clear();
        // Drops a fault that the row before may have left unused.
        front->clearFaults();
        if (*row.failing)
            front->fail(row.failing, {400, "InternalError", "Injected failure", 1});
        // Neither script reaches "completed", so a row can end only by its fault, its cancel or
        // the failed task.
        front->script("export", *row.step ? std::vector<ec2import::Step>{{"active", "5"}, {row.step, ""}}
                                          : std::vector<ec2import::Step>{{"active", "5"}, {"active", "9"}});
        int calls = 0;
        // With cancelAtPoll 0 the && stops at once and the answer stays false. With 2, the first
        // query, in the image wait, counts 1 and goes on; the second, in the export wait, counts 2
        // and cancels.
        auto cancel = [&] { return row.cancelAtPoll && ++calls >= row.cancelAtPoll; };
        int deregistered = Count("DeregisterImage");
        std::vector<std::wstring> disks;
        EXPECT_FALSE(wrapper.exportInstanceToS3(instance, bucket, cancel, report, disks));
        EXPECT_TRUE(disks.empty());
        EXPECT_TRUE(Reported(2, row.reported));
        EXPECT_TRUE(Reported(1, "IAM role deleted: " + role));
        EXPECT_FALSE(RoleExists(role));
        // Exactly one image is deregistered when the row got as far as making one, and none when
        // CreateImage itself failed.
        EXPECT_EQ(Count("DeregisterImage") - deregistered, row.imageMade ? 1 : 0);
    }
    // A role that cannot be made leaves nothing to clean.
    front->clearFaults();
    front->fail("CreateRole", {409, "EntityAlreadyExists", "Role with name " + role + " already exists.", 1});
    lines.clear();
    // When CreateRole fails, a role of that name belongs to someone else, so the export must not
    // send DeleteRole for it.
    int deletes = Count("DeleteRole");
    std::vector<std::wstring> disks;
    EXPECT_FALSE(wrapper.exportInstanceToS3(instance, bucket, nullptr, report, disks));
    EXPECT_TRUE(Reported(2, "Failed to create IAM role: Role with name " + role + " already exists."));
    EXPECT_EQ(Count("DeleteRole"), deletes);
    // getLastError() holds the service's own message, while the report puts the failed step in
    // front of it.
    EXPECT_EQ(wrapper.getLastError(), "Role with name " + role + " already exists.");
}

// Takes the steps of an import one at a time: role, image, volume, removal of the role, instance.
// The role has to exist before the imports, because the service reads the bucket through it.
TEST_F(ImportExport, DisksImportAsImageAndVolumeAndMakeTheInstance)
{
    LogCapture log;
    ASSERT_EQ(Upload(*g_importMoto, bucket, "OsDisk.vhd", 4096), "");
    ASSERT_EQ(Upload(*g_importMoto, bucket, "DataDisk_1.vhd", 2048), "");
    const std::string role = WrapperAWS::RoleNameFor(bucket);
    ASSERT_TRUE(wrapper.createRole(role, bucket)) << wrapper.getLastError();
    EXPECT_TRUE(RoleExists(role));
    // The policy inside the role has the same name as the role.
    EXPECT_TRUE(iam->Query("GetRolePolicy", {{"RoleName", role}, {"PolicyName", role}}).IsSuccess());
    // VM Import assumes a role only if its trust policy carries this external id. The form values
    // are decoded, so the JSON can be searched as plain text.
    EXPECT_NE(front->lastForm("CreateRole")["AssumeRolePolicyDocument"].find("\"sts:Externalid\":\"vmimport\""),
              std::string::npos);

    std::string image = wrapper.importOsDisk(
        bucket, "OsDisk.vhd", "Linux", role, [] { return false; }, report);
    ASSERT_FALSE(image.empty()) << wrapper.getLastError();
    EXPECT_TRUE(ImageExists(image));
    auto form = front->lastForm("ImportImage");
    EXPECT_EQ(form["Platform"], "Linux");
    EXPECT_EQ(form["DiskContainer.1.Format"], "VHD");
    EXPECT_EQ(form["DiskContainer.1.UserBucket.S3Key"], "OsDisk.vhd");
    EXPECT_TRUE(Reported(1, "Import task status: active"));
    EXPECT_TRUE(log.Has("INFO: WrapperAWS::importOsDisk: ImportImage completed successfully. AMI ID: " + image));

    std::string subnet = Query(*ec2, "DescribeSubnets", {}, "subnetSet/item/subnetId");
    // A volume can be attached only to an instance in its own zone, so the zone is taken from the
    // subnet that the instance will use and passed to the data disk's import.
    std::string zone = wrapper.GetAvailabilityZoneFromSubnet(subnet);
    EXPECT_EQ(zone.rfind("us-east-1", 0), 0u);
    // An unknown subnet gives "" and sets the last error.
    EXPECT_EQ(wrapper.GetAvailabilityZoneFromSubnet("subnet-00000000"), "");
    EXPECT_FALSE(wrapper.getLastError().empty());

    std::string volume = wrapper.importDataDisk(
        bucket, "DataDisk_1.vhd", role, zone, [] { return false; }, report);
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(front->lastForm("CreateVolume")["VolumeType"], "gp3");
    EXPECT_EQ(front->lastForm("CreateVolume")["AvailabilityZone"], zone);
    EXPECT_TRUE(Reported(1, "Volume created: " + volume));
    // Both imports are finished, and the instance made below no longer needs the role.
    ASSERT_TRUE(wrapper.deleteRole(role));
    EXPECT_FALSE(RoleExists(role));

    auto vm = std::make_shared<VMConverter::VM_AWS>();
    vm->m_name = L"imported";
    vm->m_instanceType = L"t3.small";
    vm->m_subnet = VMConverter::FromUtf8(subnet);
    vm->m_keyPair = VMConverter::FromUtf8(Query(*ec2, "CreateKeyPair", {{"KeyName", "import-key"}}, "keyName"));
    // The flag tells the two records apart: the system disk's id is the image to start from, the
    // other is a volume to attach.
    auto os = std::make_shared<VMConverter::HardDiskAWS>();
    os->m_isOsDisk = true;
    os->m_importedId = VMConverter::FromUtf8(image);
    auto data = std::make_shared<VMConverter::HardDiskAWS>();
    data->m_importedId = VMConverter::FromUtf8(volume);
    vm->m_disks = {os, data};
    std::wstring id;
    ASSERT_TRUE(wrapper.createInstance(vm, id)) << wrapper.getLastError();
    std::vector<WrapperAWS::InstanceInfo> instances;
    ASSERT_TRUE(wrapper.describeInstances(instances));
    auto made = std::find_if(instances.begin(), instances.end(),
                             [&](const auto& i) { return i.instanceId == VMConverter::ToUtf8(id); });
    // Ends the test before made is dereferenced when the new instance is not in the listing.
    ASSERT_NE(made, instances.end());
    EXPECT_EQ(made->name, "imported");
    EXPECT_NE(std::find(made->volumeIds.begin(), made->volumeIds.end(), volume), made->volumeIds.end());
}

// Each block scripts a different end for an import and expects "" as the result. The blocks share
// one front, so scripts are set anew for each task and cancels are counted from the block's start.
TEST_F(ImportExport, ImportEndsOnDeletionCancelAndFailure)
{
    LogCapture log;
    ASSERT_EQ(Upload(*g_importMoto, bucket, "OsDisk.vhd", 2048), "");
    // 4096 zero bytes have no VHD footer at the end.
    ASSERT_TRUE(s3->PutObject(bucket, "raw.img", std::string(4096, 0)).IsSuccess());
    // Only the name is passed on; this test creates no role.
    const std::string role = "vmimport-for-" + bucket;
    auto never = [] { return false; };

    // The service deletes the task by itself: one cancel, then the end once it shows deleted.
    front->script("image", {{"active", "20"}, {"deleting", ""}, {"deleting", ""}, {"deleted", ""}});
    EXPECT_EQ(wrapper.importOsDisk(bucket, "OsDisk.vhd", "Windows", role, never, report), "");
    // Two polls show "deleting", yet one cancel is sent. The plain count will do here, because
    // this is the first import on this front.
    EXPECT_EQ(Count("CancelImportTask"), 1);
    EXPECT_TRUE(log.HasPart("ERROR: WrapperAWS::importOsDisk: ImportImage failed or deleted for TaskId import-ami-"));

    // An object that is no VHD: the service refuses it.
    front->script("image", {{"active", "20"}, {"completed", "100"}});
    // The script would let the task complete, so the empty result comes from the object's content.
    EXPECT_EQ(wrapper.importOsDisk(bucket, "raw.img", "Windows", role, never, report), "");

    // The user cancels a snapshot import: one cancel, the end at the next poll.
    front->script("snapshot", {{"active", "20"}, {"active", "40"}, {"active", "60"}, {"completed", "100"}});
    int cancels = Count("CancelImportTask");
    // The query answers false the first time and true from the second on, before the script gets
    // to "completed".
    int polls = 0;
    EXPECT_EQ(wrapper.importDataDisk(
                  bucket, "OsDisk.vhd", role, "us-east-1a", [&] { return ++polls >= 2; }, report),
              "");
    EXPECT_EQ(Count("CancelImportTask") - cancels, 1);
    EXPECT_TRUE(Reported(2, "Import task canceled or deleted"));

    // Following the task fails: the task is cancelled rather than left running unobserved.
    front->script("image", {{"active", "20"}, {"active", "30"}, {"completed", "100"}});
    front->fail("DescribeImportImageTasks", {503, "Unavailable", "Service unavailable", 1});
    cancels = Count("CancelImportTask");
    EXPECT_EQ(wrapper.importOsDisk(bucket, "OsDisk.vhd", "Windows", role, never, report), "");
    // The error from following the task must survive the cancel that comes after it.
    EXPECT_EQ(wrapper.getLastError(), "Service unavailable");
    EXPECT_EQ(Count("CancelImportTask") - cancels, 1);
    // The cancel has to reach the task that was just started, not merely be sent.
    EXPECT_TRUE(front->tasks().back().cancelled);

    // A refused ImportImage.
    front->fail("ImportImage", {400, "InvalidParameter", "The role is not valid", 1});
    EXPECT_EQ(wrapper.importOsDisk(bucket, "OsDisk.vhd", "Windows", role, never, report), "");
    EXPECT_EQ(wrapper.getLastError(), "The role is not valid");
    // The report gives a general line, and the service's reason is in getLastError().
    EXPECT_TRUE(Reported(2, "Creating import task error."));
}

// Drives the front with the real aws command instead of the wrapper, so its answers are read by a
// second, independent client.
TEST_F(ImportExport, AwsCliSeesTheScriptedStates)
{
    std::string cli = w32::testing::findProgram("aws");
    if (cli.empty())
        GTEST_SKIP() << "no aws command (package awscli)";
    ASSERT_EQ(Upload(*g_importMoto, bucket, "OsDisk.vhd", 2048), "");
    front->script("image", {{"active", "15"}, {"completed", "100"}});
    // Runs one command through the shell. Error output is merged in, so a failed call shows its
    // message where the result is checked; if the pipe cannot be opened the result is "".
    auto run = [&](const std::string& args) {
        std::string command = "AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=us-east-1 " +
                              cli + " --endpoint-url " + front->endpoint() + " --output text " + args + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    };
    std::string started = run("ec2 import-image --description cli --disk-containers "
                              "Format=VHD,UserBucket={S3Bucket=" +
                              bucket +
                              ",S3Key=OsDisk.vhd} "
                              "--query ImportTaskId");
    // Text output ends with a line break, so the id is what stands before the first one.
    std::string id = started.substr(0, started.find_first_of("\r\n"));
    ASSERT_EQ(id.rfind("import-ami-", 0), 0u) << started;
    std::string describe =
        "ec2 describe-import-image-tasks --import-task-ids " + id + " --query 'ImportImageTasks[0].[Status,Progress]'";
    // Every describe call moves the script one step on: the first sees active 15 and the second
    // completed 100. The import request itself used up no step. Text output puts a tab between the
    // two fields.
    EXPECT_EQ(run(describe), "active\t15\n");
    std::string done = run(describe);
    EXPECT_EQ(done.rfind("completed\t100", 0), 0u) << done;
}

} // namespace
