// The AWS new-VM dialog under Xvfb against a converter connected to moto_server: the lists,
// the best-fitting instance type, the name and selection checks, the target disks with their
// bucket and keys per source form, and an earlier description opened again.
#include "dux/dialogs/ConfigNewAWSVM.h"

#include "MotoPeer.h"
#include "dux/dialogs/ConfigNewAWSVMResource.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/dialogs/tests/dialog_testing.h"
#include <mfc_testing.h>

#include "aws/aws.h"

#include <gtest/gtest.h>

#include <cwctype>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::Items;

// Stays null when the server can't start. AWSDialog::SetUp tests this pointer and then skips with
// the text of g_reason, so a machine without the server reports skipped tests and not failed ones.
awstest::MotoPeer* g_moto = nullptr;
std::string g_reason;

// One server serves the whole test program. googletest calls SetUp once before the first test, and
// the fixtures build their converters from the endpoint kept in g_moto.
class MotoEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A function-local static lives until the program ends, so the address stored in g_moto
        // stays valid after SetUp has returned.
        static awstest::MotoPeer peer;
        if (!peer.start()) {
            g_reason = peer.error();
            return;
        }
        g_moto = &peer;
        const aws::ClientConfiguration config = peer.config();
        aws::EC2Client ec2(awstest::MotoPeer::credentials(), config);
        // The key pair is made in the region of the peer's configuration. The tests rely on that:
        // the us-east-1 dialog lists exactly this key, and the one for eu-west-1 finds none.
        ec2.Query("CreateKeyPair", {{"KeyName", "dialog-key"}});
    }
};
// Registration runs during static initialization, before the tests start. googletest takes
// ownership of the object and deletes it, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MotoEnvironment);

class AWSDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the converter and source stay null; googletest then
        // leaves out the test body that would use them.
        if (!g_moto)
            GTEST_SKIP() << g_reason;
        converter = Connected(L"us-east-1");
        EnableScript();
        ResetScript();
        source = std::make_shared<VM_AWS>();
        source->m_name = L"web-01";
        // 2 CPUs and 8192 MB equal the figures of m4.large, so the first dialog test can expect
        // one exact type.
        source->m_cpuCount = 2;
        source->m_memoryMB = 8192;
        source->m_guestFamily = 2;
        // The path drops the five characters of "/dev/": "/dev/sda1" gives "vol-sda1". Names and
        // paths thus differ, and a test can tell which of them the dialog shows.
        for (const wchar_t* device : {L"/dev/sda1", L"/dev/sdf", L"/dev/sdg"}) {
            auto disk = std::make_shared<HardDiskAWS>();
            disk->m_fileName = device;
            disk->m_path = L"vol-" + std::wstring(device).substr(5);
            disk->m_capacity = 8ull << 30;
            source->m_disks.push_back(disk);
        }
    }
    // The region is a parameter because one test needs a region without a key pair. The dialogs
    // take a raw pointer to the result, so the caller must keep it alive until the dialog is done.
    static std::unique_ptr<AWSConverter> Connected(const wchar_t* region)
    {
        auto made = std::make_unique<AWSConverter>();
        made->setEndpoint(g_moto->endpoint());
        made->Connection(std::make_shared<ConnectAWS>(L"testing", L"testing", region));
        return made;
    }
    // The OnDialog script must be registered before this call, since DoModal returns once the
    // script has closed the dialog. The result is null when the description is missing or not a
    // VM_AWS, so callers assert it before use.
    std::shared_ptr<VM_AWS> Run(ConfigNewAWSVM& dlg)
    {
        EXPECT_EQ(dlg.DoModal(), IDOK);
        std::shared_ptr<VM> out;
        dlg.GetConfigVM(out);
        return std::dynamic_pointer_cast<VM_AWS>(out);
    }
    std::unique_ptr<AWSConverter> converter;
    std::shared_ptr<VM_AWS> source;
};

} // namespace

TEST(AWSBucketName, FiftySevenLowerCaseCharacters)
{
    std::wstring a = ConfigNewAWSVM::generateBucketName(), b = ConfigNewAWSVM::generateBucketName();
    // The prefix has 21 characters and the rest 36, the length of a GUID's text: 21 + 36 = 57,
    // within the 63 characters S3 allows for a bucket name.
    EXPECT_EQ(a.size(), 57u);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the checks
    // for subnets, groups and types below use the same form.
    EXPECT_EQ(a.rfind(L"dux-converter-bucket-", 0), 0u);
    EXPECT_NE(a, b);
    // S3 refuses upper-case letters in bucket names, so the hexadecimal digits must be lower case
    // as well.
    EXPECT_TRUE(std::none_of(a.begin(), a.end(), [](wchar_t c) { return std::iswupper(c); }));
    // The hyphens of the GUID part fall after its 8th and 12th digits: 21 + 8 = 29 and 29 + 1 + 4
    // = 34.
    EXPECT_EQ(a[29], L'-');
    EXPECT_EQ(a[34], L'-');
}

TEST_F(AWSDialog, ListsFilledBestTypeChosenAndDisksKeyedInOneBucket)
{
    // The script is only stored here; it runs later, inside DoModal, while the dialog is open.
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_AWS_REGION), L"us-east-1");
        EXPECT_FALSE(IsEnabled(&d, IDC_AWS_REGION));
        EXPECT_FALSE(IsVisible(&d, IDC_AWS_WARNING));
        EXPECT_EQ(GetText(&d, IDC_AWS_NAME), L"web-01");
        // Entries follow the order of the source's disks, so the index given to Select below is
        // also the index of the disk: 1 is /dev/sdf.
        EXPECT_EQ(Items(d, IDC_AWS_AMI), (std::vector<std::wstring>{L"/dev/sda1", L"/dev/sdf", L"/dev/sdg"}));
        EXPECT_EQ(Items(d, IDC_AWS_OS), (std::vector<std::wstring>{L"Windows", L"Linux"}));
        // Guest family 2 shows as Linux; family 1 shows as Windows in the tests further down.
        EXPECT_EQ(GetText(&d, IDC_AWS_OS), L"Linux");
        EXPECT_EQ(Items(d, IDC_AWS_TYPE).size(), 145u);
        // 2 CPUs and 8192 MB: the first such type of the region's list.
        EXPECT_EQ(GetText(&d, IDC_AWS_TYPE), L"m4.large(CPU - 2, memory - 8192 MB)");
        auto subnets = Items(d, IDC_AWS_SUBNET);
        // Guards the read of subnets[0] below, which would be undefined on an empty list.
        ASSERT_FALSE(subnets.empty());
        for (const auto& s : subnets)
            EXPECT_EQ(s.rfind(L"subnet-", 0), 0u);
        EXPECT_EQ(GetText(&d, IDC_AWS_SUBNET), subnets[0]);
        EXPECT_EQ(GetText(&d, IDC_AWS_GROUP).rfind(L"sg-", 0), 0u);
        EXPECT_EQ(Items(d, IDC_AWS_KEY), std::vector<std::wstring>{L"dialog-key"});
        Select(&d, IDC_AWS_AMI, 1);
        Click(&d, IDOK);
    });
    ConfigNewAWSVM dlg(converter.get(), source, 0);
    auto vm = Run(dlg);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_name, L"web-01");
    EXPECT_EQ(vm->m_location, L"us-east-1");
    EXPECT_EQ(vm->m_guestFamily, 2);
    EXPECT_EQ(vm->m_instanceType, L"m4.large");
    EXPECT_EQ(vm->m_subnet.rfind(L"subnet-", 0), 0u);
    EXPECT_EQ(vm->m_keyPair, L"dialog-key");
    EXPECT_FALSE(vm->m_isExisting);
    ASSERT_EQ(vm->m_disks.size(), 3u);
    // The chosen disk gets the image key and the others are numbered from 1 in source order, the
    // chosen one not counted: disk 0 is DataDisk_1, disk 1 OsDisk, disk 2 DataDisk_2.
    const wchar_t* keys[] = {L"DataDisk_1.vhd", L"OsDisk.vhd", L"DataDisk_2.vhd"};
    auto first = std::static_pointer_cast<HardDiskAWS>(vm->m_disks[0]);
    EXPECT_EQ(first->m_bucketName.size(), 57u);
    for (size_t i = 0; i < 3; ++i) {
        auto disk = std::static_pointer_cast<HardDiskAWS>(vm->m_disks[i]);
        EXPECT_EQ(disk->m_fileName, keys[i]);
        // All three disks must share one bucket; a name generated per disk would spread the
        // machine over three.
        EXPECT_EQ(disk->m_bucketName, first->m_bucketName);
        EXPECT_EQ(disk->m_path, first->m_bucketName + L"/" + keys[i]);
        EXPECT_EQ(disk->m_isOsDisk, i == 1);
        EXPECT_EQ(disk->m_capacity, 8ull << 30);
    }
    // The choice is also written back to the caller's source disks, so a source used for a second
    // dialog already carries a mark.
    EXPECT_TRUE(source->m_disks[1]->m_isOsDisk);
}

// Two disks of one file name (the same name in two folders): the chosen entry alone becomes
// the image, whichever of the two it is, and the other one stays a data disk with a key of its own.
TEST_F(AWSDialog, TwoDisksOfOneNameGiveOneImage)
{
    source->m_disks[0]->m_fileName = source->m_disks[1]->m_fileName = L"disk.vhdx";
    source->m_disks[0]->m_path = L"/vms/a/disk.vhdx";
    source->m_disks[1]->m_path = L"/vms/b/disk.vhdx";
    struct Case {
        int chosen;
        std::vector<std::wstring> keys;
    };
    // Both cases use the same source. The second one starts with disk 0 still marked from the
    // first, so it passes only if the old mark is cleared when disk 1 is chosen.
    for (const Case& c : {Case{0, {L"OsDisk.vhd", L"DataDisk_1.vhd", L"DataDisk_2.vhd"}},
                          Case{1, {L"DataDisk_1.vhd", L"OsDisk.vhd", L"DataDisk_2.vhd"}}}) {
        SCOPED_TRACE(c.chosen);
        // Capturing c by reference works because the script runs in DoModal within the same pass
        // of the loop.
        OnDialog(IDD_CONFIG_NEW_AWS_VM, [&](CDialog& d) {
            EXPECT_EQ(Items(d, IDC_AWS_AMI), (std::vector<std::wstring>{L"disk.vhdx", L"disk.vhdx", L"/dev/sdg"}));
            // The first two entries read alike, so only the position can say which disk is meant.
            Select(&d, IDC_AWS_AMI, c.chosen);
            Click(&d, IDOK);
        });
        ConfigNewAWSVM dlg(converter.get(), source, 0);
        auto vm = Run(dlg);
        ASSERT_TRUE(vm);
        ASSERT_EQ(vm->m_disks.size(), 3u);
        std::vector<std::wstring> keys;
        for (size_t i = 0; i < 3; ++i) {
            keys.push_back(vm->m_disks[i]->m_fileName);
            EXPECT_EQ(vm->m_disks[i]->m_isOsDisk, int(i) == c.chosen) << i;
            // Checked on the source too, because a match by file name would mark both disks named
            // disk.vhdx.
            EXPECT_EQ(source->m_disks[i]->m_isOsDisk, int(i) == c.chosen) << i;
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST_F(AWSDialog, NameRulesAndEmptyLists)
{
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        // A refused OK leaves the dialog open and adds one message, so the index into MessageBoxes
        // tells which name caused which text.
        for (const std::wstring& bad : {std::wstring(), std::wstring(257, L'a'), std::wstring(L"caf\u00e9")}) {
            SetText(&d, IDC_AWS_NAME, bad.c_str());
            Click(&d, IDOK);
        }
        ASSERT_EQ(MessageBoxes().size(), 3u);
        EXPECT_EQ(MessageBoxes()[0].text, L"The name must be between 1 and 100 characters.");
        EXPECT_EQ(MessageBoxes()[1].text, MessageBoxes()[0].text);
        EXPECT_EQ(MessageBoxes()[2].text, L"The name must hold ASCII characters only.");
        EXPECT_EQ(MessageBoxes()[2].caption, L"Nimbrel Dux Converter");
        SetText(&d, IDC_AWS_NAME, std::wstring(256, L'a').c_str());
        Click(&d, IDOK); // no key pair in this region
        ASSERT_EQ(MessageBoxes().size(), 4u);
        EXPECT_EQ(MessageBoxes()[3].text, L"Key pair is empty.");
        Click(&d, IDCANCEL);
    });
    // A converter of its own for this region; the fixture's converter stays connected to
    // us-east-1, where the key pair exists.
    auto empty = Connected(L"eu-west-1");
    ConfigNewAWSVM dlg(empty.get(), source, 0);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);

    // Without clients: the "create new" entries, no types; OK stops at the empty region.
    AWSConverter unconnected;
    // Clears the four messages of the first dialog so that the count below starts from zero.
    ResetScript();
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        EXPECT_EQ(Items(d, IDC_AWS_SUBNET), std::vector<std::wstring>{L"Create new Subnet"});
        EXPECT_EQ(Items(d, IDC_AWS_GROUP), std::vector<std::wstring>{L"Create new SecurityGroup"});
        EXPECT_TRUE(Items(d, IDC_AWS_TYPE).empty());
        Click(&d, IDOK);
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"Region is empty.");
        // Filling the region by hand lets OK get one check further, which shows the order: name,
        // region, then instance type.
        SetText(&d, IDC_AWS_REGION, L"us-east-1");
        Click(&d, IDOK);
        EXPECT_EQ(MessageBoxes().back().text, L"Instance type is empty.");
        Click(&d, IDCANCEL);
    });
    ConfigNewAWSVM alone(&unconnected, source, 0);
    EXPECT_EQ(alone.DoModal(), IDCANCEL);
}

TEST_F(AWSDialog, ASingleDiskWarnsAndGivesNoDisks)
{
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        // A summary that holds only a path brings no machine name, so the default name appears and
        // the disk's label is the part after the last backslash.
        EXPECT_EQ(GetText(&d, IDC_AWS_NAME), L"MyVM");
        EXPECT_EQ(Items(d, IDC_AWS_AMI), std::vector<std::wstring>{L"disk.vhdx"});
        EXPECT_EQ(GetText(&d, IDC_AWS_OS), L"Windows");
        EXPECT_TRUE(IsVisible(&d, IDC_AWS_WARNING));
        EXPECT_EQ(GetText(&d, IDC_AWS_WARNING), L"Warning! Make sure that chosen disk contains OS supported by AWS.");
        EXPECT_EQ(GetText(&d, IDC_AWS_TYPE).rfind(L"t2.micro(", 0), 0u); // 1 CPU, 1024 MB
        Click(&d, IDOK);
    });
    IConfigNewVM::DiskSummary disk;
    disk.path = L"C:\\images\\disk.vhdx";
    ConfigNewAWSVM single(converter.get(), disk);
    auto vm = Run(single);
    ASSERT_TRUE(vm);
    // For a single disk the description leaves the disk list empty, and code that uses it must not
    // expect an entry there.
    EXPECT_TRUE(vm->m_disks.empty());
    EXPECT_EQ(vm->m_guestFamily, 1);
}

TEST_F(AWSDialog, PhysicalMachineGivesOneTargetDiskPerChosenDisk)
{
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    // Sizes of 1, 2 and 3 GiB identify each disk in the result. Disk 1 has no selected volume and
    // must drop out, and disk 2 is the system disk.
    for (uint32_t n : {0u, 1u, 2u}) {
        auto disk = std::make_shared<PhysicalInfo::DiskInfo>();
        disk->size = int64_t(n + 1) << 30;
        disk->systemDisk = n == 2;
        // With one volume per disk, a dialog that added an entry for each volume would go
        // unnoticed; two would give HDD0 twice.
        for (int v = 0; v < 2; ++v) { // two chosen volumes on each chosen disk
            auto volume = std::make_shared<PhysicalInfo::VolumeInfo>();
            volume->selected = n != 1;
            disk->volumes[L"v" + std::to_wstring(v)] = volume;
        }
        info->disks[n] = disk;
    }
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_AWS_NAME), L"MyPC");
        // The label carries the disk's own number and not its place in the list, so the gap left
        // by disk 1 stays visible.
        EXPECT_EQ(Items(d, IDC_AWS_AMI), (std::vector<std::wstring>{L"HDD0", L"HDD2"}));
        EXPECT_EQ(GetText(&d, IDC_AWS_AMI), L"HDD2"); // the system disk
        EXPECT_EQ(Items(d, IDC_AWS_OS), std::vector<std::wstring>{L"Windows"});
        Click(&d, IDOK);
    });
    ConfigNewAWSVM dlg(converter.get(), info, 0);
    auto vm = Run(dlg);
    ASSERT_TRUE(vm);
    // HDD0 becomes the 1 GiB data disk and HDD2 the 3 GiB image, with nothing of 2 GiB between
    // them.
    ASSERT_EQ(vm->m_disks.size(), 2u);
    EXPECT_EQ(vm->m_disks[0]->m_fileName, L"DataDisk_1.vhd");
    EXPECT_EQ(vm->m_disks[0]->m_capacity, 1ull << 30);
    EXPECT_EQ(vm->m_disks[1]->m_fileName, L"OsDisk.vhd");
    EXPECT_TRUE(vm->m_disks[1]->m_isOsDisk);
    EXPECT_EQ(vm->m_disks[1]->m_capacity, 3ull << 30);
}

TEST_F(AWSDialog, AnEarlierDescriptionIsSelectedAgain)
{
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        Select(&d, IDC_AWS_AMI, 2);
        Click(&d, IDOK);
    });
    ConfigNewAWSVM first(converter.get(), source, 0);
    auto earlier = Run(first);
    ASSERT_TRUE(earlier);
    earlier->m_instanceType = L"C5.LARGE"; // found again without regard to case
    // The first run gave Linux, so Windows in the reopened dialog can come only from this
    // description.
    earlier->m_guestFamily = 1;
    earlier->m_name = L"again";
    // Copied now and captured by value, so the script compares with the group of the first run.
    std::wstring group = earlier->m_securityGroup;
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [group](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_AWS_NAME), L"again");
        // The list now shows the keys made by the first run, because the description's disks bear
        // those as file names.
        EXPECT_EQ(GetText(&d, IDC_AWS_AMI), L"OsDisk.vhd");
        EXPECT_EQ(GetText(&d, IDC_AWS_OS), L"Windows");
        // A fresh source got m4.large; c5.large here shows that a stored type goes before the best
        // fit.
        EXPECT_EQ(GetText(&d, IDC_AWS_TYPE), L"c5.large(CPU - 2, memory - 4096 MB)");
        EXPECT_EQ(GetText(&d, IDC_AWS_GROUP), group);
        EXPECT_EQ(GetText(&d, IDC_AWS_KEY), L"dialog-key");
        Click(&d, IDOK);
    });
    // The last argument is 1 for a description opened again and 0 for a fresh source.
    ConfigNewAWSVM again(converter.get(), earlier, 1);
    auto second = Run(again);
    ASSERT_TRUE(second);
    auto a = std::static_pointer_cast<HardDiskAWS>(earlier->m_disks[0]);
    auto b = std::static_pointer_cast<HardDiskAWS>(second->m_disks[0]);
    EXPECT_NE(a->m_bucketName, b->m_bucketName); // every OK makes a new bucket name
    EXPECT_EQ(second->m_disks[2]->m_fileName, L"OsDisk.vhd");
    EXPECT_EQ(second->m_guestFamily, 1);
    // The result takes the spelling of the region's list and not the upper case put into the
    // description.
    EXPECT_EQ(second->m_instanceType, L"c5.large");
}

TEST_F(AWSDialog, ScreenshotIsWritten)
{
    OnDialog(IDD_CONFIG_NEW_AWS_VM, [](CDialog& d) {
        // The picture has to be taken before Cancel, while the window still exists.
        std::wstring file = SaveScreenshot(&d, L"ConfigNewAWSVM");
        EXPECT_FALSE(file.empty());
        Click(&d, IDCANCEL);
    });
    IConfigNewVM::DiskSummary disk;
    disk.path = L"C:\\images\\system.vhdx";
    ConfigNewAWSVM dlg(converter.get(), disk);
    dlg.DoModal();
}
