// The export of an instance to S3 as VHD objects, the import of uploaded VHD objects as an
// image or a volume, and the VM Import role that lets the service read the bucket.
#include "dux/texts/Logger.h"
#include "dux/platforms/AWSQuery.h"
#include "dux/platforms/WrapperAWS.h"

#include "aws/aws.h"

namespace {

// The log prefix is a macro so that it joins the neighbouring string literals at compile time; a
// constant could not stand between them in a format string.
#define AWSW "WrapperAWS::"

using awsquery::ItemsOf;
using awsquery::ParseDecimal;
using awsquery::PhraseText;

// Where ExportImage writes the objects of one export: a folder of its own, named after the
// image made for it, so that no object of another export or of the user is taken.
std::string ExportPrefix(const std::string& imageId) { return "exports/" + imageId + "/"; }

} // namespace

// IAM limits role names to 64 characters. The prefix takes 13 of them, so a bucket name of up to
// 51 characters is kept whole and a longer one loses its tail. The result depends on the bucket
// alone, so it can be worked out again instead of being stored.
std::string WrapperAWS::RoleNameFor(const std::string& bucket) { return ("vmimport-for-" + bucket).substr(0, 64); }

// The policy that says who may assume the role. The condition admits a caller only when it
// presents the external id "vmimport", which is what VM Import sends; a request without it is
// refused even from the right principal.
std::string WrapperAWS::trustPolicy() const
{
    // The principal is pasted in with no quotes around it because m_importPrincipal carries its
    // own: the default value is "vmie.amazonaws.com" including the quotation marks. A value set
    // without them would make the document invalid JSON.
    return "{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Principal\":{\"Service\":" +
           m_importPrincipal +
           "},\"Action\":\"sts:AssumeRole\",\"Condition\":{\"StringEquals\":{\"sts:Externalid\":\"vmimport\"}}}]}";
}

// What the role may do once assumed. One document covers both directions: reading the bucket for
// an import, writing to it for an export, and the EC2 calls on snapshots and images.
std::string WrapperAWS::rolePolicy(const std::string& bucket)
{
    std::string resources = "[\"arn:aws:s3:::" + bucket + "\",\"arn:aws:s3:::" + bucket + "/*\"]";
    // The second statement repeats the read actions of the first and adds s3:PutObject and
    // s3:GetBucketAcl, which ExportImage needs to place its object. The EC2 statement uses the
    // resource "*" because the snapshots and images concerned do not exist yet when the policy is
    // written.
    return "{\"Version\":\"2012-10-17\",\"Statement\":["
           "{\"Effect\":\"Allow\",\"Action\":[\"s3:GetBucketLocation\",\"s3:GetObject\",\"s3:ListBucket\"],"
           "\"Resource\":" +
           resources +
           "},"
           "{\"Effect\":\"Allow\",\"Action\":[\"s3:GetBucketLocation\",\"s3:GetObject\",\"s3:ListBucket\","
           "\"s3:PutObject\",\"s3:GetBucketAcl\"],\"Resource\":" +
           resources +
           "},"
           "{\"Effect\":\"Allow\",\"Action\":[\"ec2:ImportVolume\",\"ec2:DescribeConversionTasks\","
           "\"ec2:CancelConversionTask\",\"ec2:ModifySnapshotAttribute\",\"ec2:CopySnapshot\","
           "\"ec2:RegisterImage\",\"ec2:ImportSnapshot\",\"ec2:Describe*\"],\"Resource\":\"*\"}]}";
}

// Makes the role in two requests: the role with its trust policy, then the permissions as an
// inline policy. The order is fixed, since PutRolePolicy needs an existing role. On failure the
// reason is left in m_lastError.
bool WrapperAWS::createRole(const std::string& roleName, const std::string& bucket)
{
    if (!m_iam) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createRole: Don't initialized IAM client");
        return false;
    }
    auto created = m_iam->Query("CreateRole", {{"RoleName", roleName}, {"AssumeRolePolicyDocument", trustPolicy()}});
    if (!created.IsSuccess()) {
        m_lastError = created.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createRole: CreateRole is fail - %s", m_lastError.c_str());
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createRole: RoleName - %s", roleName.c_str());
    // The inline policy gets the same name as the role. deleteRole relies on this to find it
    // again, so the two must change together.
    auto policy = m_iam->Query(
        "PutRolePolicy", {{"RoleName", roleName}, {"PolicyName", roleName}, {"PolicyDocument", rolePolicy(bucket)}});
    if (!policy.IsSuccess()) {
        m_lastError = policy.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createRole: PutRolePolicy is fail - %s", m_lastError.c_str());
        return false;
    }
    return true;
}

// Undoes createRole in reverse order. IAM refuses to delete a role that still has an inline
// policy, so the policy goes first, and if that fails DeleteRole is not attempted.
bool WrapperAWS::deleteRole(const std::string& roleName)
{
    if (!m_iam) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "deleteRole: Don't initialized IAM client");
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " AWSW "deleteRole: RoleName - %s", roleName.c_str());
    auto policy = m_iam->Query("DeleteRolePolicy", {{"RoleName", roleName}, {"PolicyName", roleName}});
    if (!policy.IsSuccess()) {
        m_lastError = policy.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "deleteRole: DeleteRolePolicy is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    auto role = m_iam->Query("DeleteRole", {{"RoleName", roleName}});
    if (!role.IsSuccess()) {
        m_lastError = role.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "deleteRole: DeleteRole is fail - %s", m_lastError.c_str());
        return false;
    }
    return true;
}

// Blocks until the export has ended: role, image of the instance, export task, then a listing of
// the bucket to pick up the object. The disks are appended to exportedDisks, which is not cleared
// first. The report callback is called without a test and must be set; cancel may be empty.
bool WrapperAWS::exportInstanceToS3(const std::string& instanceId, const std::string& bucket, const CancelCheck& cancel,
                                    const ReportCallback& report, std::vector<std::wstring>& exportedDisks)
{
    // Calling an empty std::function throws, so the callback is tested first and a missing one
    // counts as not cancelled.
    auto cancelled = [&] { return cancel && cancel(); };
    if (!m_ec2) {
        m_lastError = "EC2 client not initialized";
        report(2, m_lastError, 0);
        return false;
    }
    const std::string role = RoleNameFor(bucket);
    report(1, "Creating IAM role for export task...", 0);
    if (!createRole(role, bucket)) {
        report(2, "Failed to create IAM role: " + m_lastError, 0);
        return false;
    }
    report(1, "IAM role created: " + role, 10);

    // Captured by reference in cleanUp, which therefore sees the value it has at the moment of the
    // call. It stays empty until CreateImage succeeds, and a failure before that removes just the
    // role.
    std::string imageId;
    // Runs on every exit from here on: the image and its snapshots, then the role.
    auto cleanUp = [&] {
        if (!imageId.empty()) {
            report(1, "Gathering snapshot IDs for AMI: " + imageId, 0);
            std::vector<std::string> snapshots;
            // The snapshot ids have to be read before the image is deregistered, because the image
            // description is what lists them. Mappings without an EBS snapshot, such as instance
            // store disks, are passed over.
            auto described = m_ec2->Query("DescribeImages", {{"ImageId.1", imageId}});
            if (described.IsSuccess())
                if (const aws::XmlElement* image = described.GetResult().find("imagesSet/item"))
                    for (const auto* mapping : ItemsOf(image->child("blockDeviceMapping")))
                        if (const aws::XmlElement* snapshot = mapping->find("ebs/snapshotId"))
                            if (!snapshot->text.empty())
                                snapshots.push_back(snapshot->text);
            report(1, "Deregistering AMI: " + imageId, 0);
            auto deregistered = m_ec2->Query("DeregisterImage", {{"ImageId", imageId}});
            if (deregistered.IsSuccess())
                report(1, "AMI deregistered: " + imageId, 0);
            else
                report(2, "Failed to deregister AMI: " + deregistered.GetError().message, 0);
            // Deleted after the deregistration, since EC2 refuses to delete a snapshot that a
            // registered image still uses. A failed deletion is reported and the loop goes on to
            // the next one.
            for (const auto& snapshot : snapshots) {
                report(1, "Deleting snapshot: " + snapshot, 0);
                auto deleted = m_ec2->Query("DeleteSnapshot", {{"SnapshotId", snapshot}});
                if (!deleted.IsSuccess())
                    report(2, "Failed to delete snapshot " + snapshot + ": " + deleted.GetError().message, 0);
            }
        }
        report(1, "Deleting IAM role: " + role, 0);
        // A failure here is reported but not passed on, so an export that succeeded still returns
        // true when its clean-up did not.
        if (deleteRole(role))
            report(1, "IAM role deleted: " + role, 0);
        else
            report(2, "Failed to delete IAM role " + role, 0);
    };
    // Reports the reason first, so that it stands ahead of the clean-up lines, and returns false
    // so that a step can end with "return fail(...)". Storing the reason in m_lastError is left to
    // the calling step.
    auto fail = [&](const std::string& text) {
        report(2, text, 0);
        cleanUp();
        return false;
    };

    report(1, "Creating AMI from instance: " + instanceId, 15);
    // NoReboot keeps the instance running while its disks are captured; by default EC2 would shut
    // it down and restart it. Image names must be unique within an account and region, so the
    // fixed name per instance depends on cleanUp deregistering the image before the same instance
    // is exported again.
    auto image = m_ec2->Query(
        "CreateImage", {{"InstanceId", instanceId}, {"Name", "VMConverterExport-" + instanceId}, {"NoReboot", "true"}});
    if (!image.IsSuccess()) {
        m_lastError = image.GetError().message;
        return fail("CreateImage failed: " + m_lastError);
    }
    // From this assignment on, cleanUp also removes the image and its snapshots.
    imageId = image.GetResult().childText("imageId");
    report(1, "Created AMI: " + imageId, 20);

    std::string lastState;
    for (;;) {
        // The wait comes before the first query, which gives the new image time to become visible.
        // It goes through clock(), so a clock set with setClock controls the pace.
        clock().Sleep(std::chrono::seconds(10));
        auto described = m_ec2->Query("DescribeImages", {{"ImageId.1", imageId}});
        if (!described.IsSuccess())
            return fail("DescribeImages failed: " + described.GetError().message);
        const aws::XmlElement* first = described.GetResult().find("imagesSet/item");
        // An answer without the image is not taken as a failure; the next round asks again.
        if (!first)
            continue;
        std::string state = first->childText("imageState");
        // Reports changes only: a state of "pending" seen in twenty rounds gives one line.
        if (state != lastState)
            report(1, "AMI state: " + state, 25);
        lastState = state;
        // Tested before the state, so a cancel in the same round as "available" still stops the
        // export before ExportImage is sent.
        if (cancelled())
            return fail("AMI creation cancelled by user.");
        if (state == "available")
            break;
        if (state == "failed")
            return fail("AMI creation failed.");
    }
    report(1, "AMI is available.", 30);
    report(1, "Starting AMI export to S3 bucket: " + bucket, 35);
    // For the image ami-1 this is "exports/ami-1/". The closing slash matters because the service
    // appends the task id directly to the prefix.
    const std::string prefix = ExportPrefix(imageId);
    // The service writes the object under this role, using the s3:PutObject right from rolePolicy,
    // so the role must last until the task has ended.
    auto exported = m_ec2->Query("ExportImage", {{"ImageId", imageId},
                                                 {"DiskImageFormat", "VHD"},
                                                 {"RoleName", role},
                                                 {"S3ExportLocation.S3Bucket", bucket},
                                                 {"S3ExportLocation.S3Prefix", prefix}});
    if (!exported.IsSuccess()) {
        m_lastError = exported.GetError().message;
        return fail("ExportImage failed: " + m_lastError);
    }
    const std::string taskId = exported.GetResult().childText("exportImageTaskId");
    report(1, "Export task started: " + taskId, 40);

    std::string lastStatus;
    for (bool done = false; !done;) {
        clock().Sleep(std::chrono::seconds(15));
        auto tasks = m_ec2->Query("DescribeExportImageTasks", {{"ExportImageTaskId.1", taskId}});
        if (!tasks.IsSuccess())
            return fail("DescribeExportImageTasks failed: " + tasks.GetError().message);
        const aws::XmlElement* task = tasks.GetResult().find("exportImageTaskSet/item");
        if (!task)
            continue;
        std::string status = task->childText("status");
        if (status != lastStatus)
            report(1, "Export state: " + status, 50);
        lastStatus = status;
        std::string progress = task->childText("progress");
        // The task's own 0 to 100 is mapped to the upper half of the scale, as the image took the
        // lower part: 0 gives 50, 40 gives 70 and 100 gives 100. When the service sends no
        // progress, the last percentage stands.
        if (!progress.empty())
            report(0, "", ParseDecimal(progress) / 2 + 50);
        if (cancelled())
            return fail("Export cancelled by user.");
        if (status == "completed")
            done = true;
        else if (status == "failed" || status == "cancelled") {
            // The service's reason, when it gives one, is the export's last error.
            const std::string reason = task->childText("statusMessage");
            if (!reason.empty())
                m_lastError = reason;
            return fail(reason.empty() ? "Export task failed or cancelled."
                                       : "Export task failed or cancelled: " + reason);
        }
    }

    // Only the object this task wrote: "<prefix><task id>.vhd".
    report(1, "Listing exported disks from S3...", 100);
    // With the prefix "exports/ami-1/" and the task export-2 the key is
    // "exports/ami-1/export-2.vhd". The listing below compares whole keys, so anything else under
    // the prefix is left out.
    const std::string wanted = prefix + taskId + ".vhd";
    std::string token;
    do {
        // S3 lists in pages. The empty token asks for the first page, and an empty nextToken marks
        // the last one.
        auto page = m_s3->ListObjectsV2(bucket, prefix, token);
        if (!page.IsSuccess())
            return fail("ListObjectsV2 failed: " + page.GetError().message);
        for (const auto& object : page.GetResult().contents)
            if (object.key == wanted) {
                // Handed over as bucket and key in one string, for example
                // "b1/exports/ami-1/export-2.vhd" for the bucket b1.
                exportedDisks.push_back(VMConverter::FromUtf8(bucket + "/" + object.key));
                report(1, "Found exported disk: " + object.key, 100);
            }
        token = page.GetResult().nextToken;
    } while (!token.empty());
    report(1, "Export completed successfully.", 100);
    // By now the object lies in the bucket and needs neither the image nor the role, so both can
    // go.
    cleanUp();
    return true;
}

// Starts an ImportImage task for a VHD already in the bucket and polls it every 5 seconds until it
// completes, is deleted or can no longer be queried. The role must already exist and let the
// service read the bucket, as createRole sets it up.
std::string WrapperAWS::importOsDisk(const std::string& bucket, const std::string& key, const std::string& platform,
                                     const std::string& roleName, const CancelCheck& cancel,
                                     const ReportCallback& report)
{
// A macro is not limited to the function it stands in, hence the #undef at the end.
#define IO AWSW "importOsDisk: "
    if (!m_ec2) {
        report_error(LogLevel::Error, -1, "ERROR: " IO "EC2 client not initialized");
        return "";
    }
    report_error(LogLevel::Info, -1, "INFO: " IO "Added OS disk: S3://%s/%s", bucket.c_str(), key.c_str());
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_CREATE_IMPORT_TASK"), 0);
    auto started = m_ec2->Query("ImportImage", {{"Architecture", "x86_64"},
                                                {"Description", "Dux Converter disk import"},
                                                {"Platform", platform},
                                                {"RoleName", roleName},
                                                {"DiskContainer.1.Description", "OS Disk"},
                                                {"DiskContainer.1.Format", "VHD"},
                                                {"DiskContainer.1.UserBucket.S3Bucket", bucket},
                                                {"DiskContainer.1.UserBucket.S3Key", key}});
    if (!started.IsSuccess()) {
        m_lastError = started.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " IO "ImportImage failed - %s", m_lastError.c_str());
        report(2, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_CREATE_IMPORT_TASK_ERROR"), 0);
        return "";
    }
    const std::string taskId = started.GetResult().childText("importTaskId");
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"), 0);
    report_error(LogLevel::Info, -1, "INFO: " IO "ImportImage task created successfully. TaskId: %s", taskId.c_str());

    bool cancelSent = false;
    // The flag is set before the request goes out, so a cancel that fails is logged and not sent
    // again in the following rounds.
    auto sendCancel = [&] {
        cancelSent = true;
        auto sent = m_ec2->Query("CancelImportTask", {{"ImportTaskId", taskId}});
        if (!sent.IsSuccess())
            report_error(LogLevel::Error, -1, "ERROR: " IO "CancelImportTask failed for TaskId %s - %s", taskId.c_str(),
                         sent.GetError().message.c_str());
    };
    std::string status, progress, statusMessage;
    // A cancel does not leave the loop. Polling goes on until the service reports "deleted", so
    // the function returns once the task is really gone.
    while (status != "deleted") {
        clock().Sleep(std::chrono::seconds(5));
        auto tasks = m_ec2->Query("DescribeImportImageTasks", {{"ImportTaskId.1", taskId}});
        if (!tasks.IsSuccess()) {
            m_lastError = tasks.GetError().message;
            report_error(LogLevel::Error, -1, "ERROR: " IO "DescribeImportImageTasks failed for TaskId %s - %s",
                         taskId.c_str(), m_lastError.c_str());
            // The task would go on in the account without anyone following it.
            if (!cancelSent)
                sendCancel();
            break;
        }
        const aws::XmlElement* task = tasks.GetResult().find("importImageTaskSet/item");
        if (!task)
            continue;
        std::string nowStatus = task->childText("status");
        if (nowStatus != status)
            report(1, "Import task status: " + nowStatus, 0);
        status = nowStatus;
        std::string nowProgress = task->childText("progress");
        if (nowProgress != progress)
            report(0, "", ParseDecimal(nowProgress));
        progress = nowProgress;
        statusMessage = task->childText("statusMessage");
        // The service moves a task to "deleting" by itself when the import fails, so this branch
        // serves that case as well as the user's cancel. The status message logged here carries
        // the service's explanation.
        if (!cancelSent && (status == "deleting" || (cancel && cancel()))) {
            report(2, "Cancelling import task...", 0);
            report_error(LogLevel::Error, -1, "ERROR: " IO "Cancelling ImportImage task %s. Status: %s", taskId.c_str(),
                         statusMessage.c_str());
            sendCancel();
        }
        // Tested after the cancel branch and regardless of it: a task that completes despite a
        // cancel still returns its image id, so the caller learns of the image.
        if (status == "completed") {
            std::string imageId = task->childText("imageId");
            report_error(LogLevel::Info, -1, "INFO: " IO "ImportImage completed successfully. AMI ID: %s",
                         imageId.c_str());
            return imageId;
        }
    }
    // Reached both when the task was deleted and when its status could not be read.
    report_error(LogLevel::Error, -1, "ERROR: " IO "ImportImage failed or deleted for TaskId %s", taskId.c_str());
    return "";
#undef IO
}

// Works in two stages: the VHD becomes a snapshot, then a volume is created from the snapshot. The
// zone must be that of the instance meant to use the volume, because EBS volumes attach only
// within their own zone; GetAvailabilityZoneFromSubnet can supply it. Service errors go to the log
// and to report, while m_lastError is not written here.
std::string WrapperAWS::importDataDisk(const std::string& bucket, const std::string& key, const std::string& roleName,
                                       const std::string& availabilityZone, const CancelCheck& cancel,
                                       const ReportCallback& report)
{
// Unlike IO above, this prefix already contains "ERROR: ", so it suits error lines only.
#define ID "ERROR: " AWSW "importDataDisk: "
    if (!m_ec2)
        return "";
    report(1, "Starting import of " + key, 0);
    // ImportSnapshot takes a single disk, so its DiskContainer fields have no index, whereas
    // ImportImage takes a numbered list.
    auto started = m_ec2->Query("ImportSnapshot", {{"Description", "Imported VHD disk from S3"},
                                                   {"RoleName", roleName},
                                                   {"DiskContainer.Description", "Imported S3 VHD disk"},
                                                   {"DiskContainer.Format", "VHD"},
                                                   {"DiskContainer.UserBucket.S3Bucket", bucket},
                                                   {"DiskContainer.UserBucket.S3Key", key}});
    if (!started.IsSuccess()) {
        report_error(LogLevel::Error, -1, ID "[ImportSnapshot] Failed: %s", started.GetError().message.c_str());
        report(2, "ImportSnapshot failed: " + started.GetError().message, 0);
        return "";
    }
    const std::string taskId = started.GetResult().childText("importTaskId");
    report(1, "ImportSnapshot task started: " + taskId, 0);

    bool cancelSent = false;
    std::string status, progress, snapshotId;
    for (;;) {
        clock().Sleep(std::chrono::seconds(10));
        // Asked before the status query, so the same round already sees the cancel. cancelSent
        // keeps the request from being repeated if the answer below has no detail and the loop
        // goes round again.
        if (!cancelSent && cancel && cancel()) {
            report(2, "Cancelling import task...", 0);
            cancelSent = true;
            auto sent = m_ec2->Query("CancelImportTask", {{"ImportTaskId", taskId}});
            if (!sent.IsSuccess())
                report_error(LogLevel::Error, -1, ID "CancelImportTask failed for %s: %s", taskId.c_str(),
                             sent.GetError().message.c_str());
        }
        auto tasks = m_ec2->Query("DescribeImportSnapshotTasks", {{"ImportTaskId.1", taskId}});
        if (!tasks.IsSuccess()) {
            report_error(LogLevel::Error, -1, ID "[DescribeImportSnapshotTasks] Error: %s",
                         tasks.GetError().message.c_str());
            report(2, "DescribeImportSnapshotTasks failed: " + tasks.GetError().message, 0);
            // The task would go on in the account without anyone following it.
            if (!cancelSent)
                m_ec2->Query("CancelImportTask", {{"ImportTaskId", taskId}});
            return "";
        }
        // The status, progress and snapshot id of this task type sit one level deeper than those
        // of ImportImage, inside snapshotTaskDetail.
        const aws::XmlElement* detail = tasks.GetResult().find("importSnapshotTaskSet/item/snapshotTaskDetail");
        if (!detail)
            continue;
        std::string nowStatus = detail->childText("status");
        if (nowStatus != status)
            report(1, "Import snapshot status: " + nowStatus, 0);
        status = nowStatus;
        std::string nowProgress = detail->childText("progress");
        if (nowProgress != progress && !nowProgress.empty())
            report(0, "", ParseDecimal(nowProgress));
        progress = nowProgress;
        // Comes before the test of cancelSent, so a snapshot that was finished when the cancel
        // arrived still goes on to become a volume.
        if (status == "completed") {
            snapshotId = detail->childText("snapshotId");
            break;
        }
        // After a cancel the function returns without waiting for the service to confirm it,
        // unlike importOsDisk. The spelling "canceled" belongs to this task; the export task's
        // status is compared with "cancelled".
        if (status == "deleted" || status == "canceled" || cancelSent) {
            report_error(LogLevel::Error, -1, ID "[ImportSnapshot] Task canceled or deleted: %s", taskId.c_str());
            report(2, "Import task canceled or deleted", 0);
            return "";
        }
    }
    report(1, "Import completed successfully. Snapshot ID: " + snapshotId, 100);
    // No size is given, so the volume takes the size of the snapshot.
    auto volume = m_ec2->Query(
        "CreateVolume", {{"SnapshotId", snapshotId}, {"VolumeType", "gp3"}, {"AvailabilityZone", availabilityZone}});
    if (!volume.IsSuccess()) {
        report_error(LogLevel::Error, -1, ID "[CreateVolume] Failed: %s", volume.GetError().message.c_str());
        report(2, "CreateVolume failed: " + volume.GetError().message, 0);
        return "";
    }
    std::string volumeId = volume.GetResult().childText("volumeId");
    report(1, "Volume created: " + volumeId, 100);
    return volumeId;
#undef ID
}

// A subnet lies in exactly one availability zone, so it settles where an instance launched into it
// will run and where its volumes have to be created. On failure the result is empty and
// m_lastError holds the reason.
std::string WrapperAWS::GetAvailabilityZoneFromSubnet(const std::string& subnetId)
{
#define GZ AWSW "GetAvailabilityZoneFromSubnet: "
    if (!m_ec2) {
        m_lastError = "EC2 client not initialized.";
        report_error(LogLevel::Error, -1, "ERROR: " GZ "%s", m_lastError.c_str());
        return "";
    }
    auto subnets = m_ec2->Query("DescribeSubnets", {{"SubnetId.1", subnetId}});
    if (!subnets.IsSuccess()) {
        m_lastError = subnets.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " GZ "DescribeSubnets failed for %s - %s", subnetId.c_str(),
                     m_lastError.c_str());
        return "";
    }
    // A successful answer may still contain no subnet, which is treated as a failure with a
    // message of its own.
    const aws::XmlElement* subnet = subnets.GetResult().find("subnetSet/item");
    if (!subnet) {
        m_lastError = "No subnet found for ID: " + subnetId;
        report_error(LogLevel::Error, -1, "ERROR: " GZ "%s", m_lastError.c_str());
        return "";
    }
    std::string zone = subnet->childText("availabilityZone");
    report_error(LogLevel::Info, -1, "INFO: " GZ "Subnet %s is in Availability Zone: %s", subnetId.c_str(),
                 zone.c_str());
    return zone;
#undef GZ
}
