// The simulated host's own parts: its fault texts and its jobs, which follow
// their script one poll at a time and end when terminated.
#include <hypervsim/host.h>

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// The table covers the text form call, then an optional ":match", then "=code", then an optional
// "*times" or "@index". Without a count times is -1, and without an index it is 0, so
// "Connect=0x80070005*1" gives times 1 and index 0. The last three rows must be refused: an
// unknown call name, a code of zero and a code that is no number.
TEST(HyperVSim, FaultTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* call;
        const char* match;
        // HRESULT is a signed 32-bit type, so codes such as 0x80041003 need the cast in the rows;
        // a braced initializer refuses the narrowing.
        HRESULT code;
        int times;
        size_t index;
    } cases[] = {
        {"ExecQuery:Msvm_ComputerSystem=0x80041003", true, "ExecQuery", "Msvm_ComputerSystem", HRESULT(0x80041003), -1,
         0},
        {"Connect=0x80070005*1", true, "Connect", "", HRESULT(0x80070005), 1, 0},
        {"Next:Win32_Volume=0x8004100A@2", true, "Next", "Win32_Volume", HRESULT(0x8004100A), -1, 2},
        {"Get:Msvm_ComputerSystem.HealthState=0x80041002", true, "Get", "Msvm_ComputerSystem.HealthState",
         HRESULT(0x80041002), -1, 0},
        {"Frobnicate=0x1", false, "", "", 0, 0, 0},
        {"ExecQuery=0", false, "", "", 0, 0, 0},
        {"ExecQuery=zz", false, "", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new Fault for each row, so that a count or index parsed from an earlier row cannot
        // pass for a default.
        hypervsim::Fault f;
        ASSERT_EQ(hypervsim::ParseFault(c.text, f), c.ok);
        // For a refused text just the result is checked; what the parser left in f is not part of
        // the test.
        if (!c.ok)
            continue;
        EXPECT_EQ(f.call, c.call);
        EXPECT_EQ(f.match, c.match);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.times, c.times);
        EXPECT_EQ(f.index, c.index);
    }
}

// Gives a test its own tree of shares. With W32_UNC_ROOT set to the unc folder, the path
// \\HVHOST\Disks\a.vhdx stands for the file unc/HVHOST/Disks/a.vhdx, so a test can create files
// there and name them to the host by their UNC path.
class SimHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& loc = w32::testing::processLocations("hyperv_sim");
        unc = loc.root() + "/unc";
        std::filesystem::create_directories(unc + "/HVHOST/Disks");
        uncRoot = std::make_unique<w32::testing::ScopedEnv>("W32_UNC_ROOT", unc);
    }
    std::string unc;
    // Held by pointer because its value is known only in SetUp; the variable stays set until the
    // fixture of this test is destroyed.
    std::unique_ptr<w32::testing::ScopedEnv> uncRoot;
};

TEST_F(SimHost, JobsFollowTheirScriptAndEndWhenTerminated)
{
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    std::string file = unc + "/HVHOST/Disks/a.vhdx";
    ASSERT_EQ(std::system(("qemu-img create -q -f vhdx " + file + " 16M").c_str()), 0);
    hypervsim::Host host;
    std::string error;
    // The raw string leaves the backslashes to the JSON parser, which halves them, so the disk's
    // path comes out the same as the one given in "Path" below. The two job lists are read in
    // step: state 3 goes with 0 percent, 4 with 40, 4 with 80 and 7 with 100.
    ASSERT_TRUE(host.load(R"({"host":"HVHOST","disks":[{"path":"\\\\HVHOST\\Disks\\a.vhdx"}],
                             "jobs":{"GetVirtualHardDiskState":{"states":[3,4,4,7],"percent":[0,40,80,100]}}})",
                          error))
        << error;
    wmi::Session s{"root\\virtualization\\v2", ""};
    ASSERT_EQ(host.connect(s, ""), S_OK);
    wmi::Object in;
    in.set("Path", CIM_STRING, wmi::Value::of("\\\\HVHOST\\Disks\\a.vhdx"));
    wmi::Object out;
    bool hasOut = false;
    std::string service = "\\\\HVHOST\\root\\virtualization\\v2:Msvm_ImageManagementService.CreationClassName="
                          "\"Msvm_ImageManagementService\",Name=\"vhdsvc\",SystemCreationClassName="
                          "\"Msvm_ComputerSystem\",SystemName=\"HVHOST\"";
    ASSERT_EQ(host.execMethod(s, service, "GetVirtualHardDiskState", &in, out, hasOut), S_OK);
    // 4096 is the answer that comes with a Job reference to poll, in place of a finished result.
    EXPECT_EQ(out.find("ReturnValue")->value.text(), "4096");
    std::string job = out.find("Job")->value.text();
    size_t q = job.find('"');
    ASSERT_NE(q, std::string::npos);
    // The reference ends in InstanceID="id", so the id lies between the first quote and the last
    // character. For X.InstanceID="abc" the size is 18 and q is 13, which leaves 18 - 13 - 2 = 3
    // characters. This holds as long as the id is the sole quoted key.
    std::string id = job.substr(q + 1, job.size() - q - 2);
    std::string poll = "SELECT * FROM Msvm_StorageJob WHERE InstanceID='" + id + "'";
    std::vector<std::string> seen;
    // Five polls on a script of four steps. The first must still see step one, so starting the job
    // uses up no step, and the fifth must repeat the last step.
    for (int i = 0; i < 5; ++i) {
        wmi::QueryResult r;
        ASSERT_EQ(host.execQuery(s, "WQL", poll, 0, r), S_OK);
        ASSERT_EQ(r.objects.size(), 1u);
        seen.push_back(r.objects[0].find("JobState")->value.text() + "/" +
                       r.objects[0].find("PercentComplete")->value.text());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3/0", "4/40", "4/80", "7/100", "7/100"}));
    EXPECT_EQ(host.queries().back(), poll);

    // The same method on a script that sticks at 4 is terminated by request.
    ASSERT_EQ(host.execMethod(s, service, "GetVirtualHardDiskState", &in, out, hasOut), S_OK);
    std::string second = out.find("Job")->value.text();
    // The Job reference serves whole as the object path of the call, and a null input means that
    // no parameters are passed.
    ASSERT_EQ(host.execMethod(s, second, "RequestStateChange", nullptr, out, hasOut), S_OK);
    EXPECT_EQ(out.find("ReturnValue")->value.text(), "0");
}

// A disk written to a volume after the start (by a conversion) is known by
// its local path, read through the volume's share; a missing one is not.
TEST_F(SimHost, ADiskWrittenAfterTheStartIsReadByItsLocalPath)
{
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    // This folder is the share \\HVHOST\D$ that the configuration names as the home of volume D:\.
    std::filesystem::create_directories(unc + "/HVHOST/D$/VMs");
    hypervsim::Host host;
    std::string error;
    ASSERT_TRUE(host.load(R"({"host":"HVHOST","volumes":[{"name":"D:\\","deviceId":"vol-d",
                             "share":"\\\\HVHOST\\D$"}]})",
                          error))
        << error;
    std::string file = unc + "/HVHOST/D$/VMs/late.vhdx";
    // Created after load, and not listed under "disks", so the host can find it only by looking at
    // the volume when asked. The single quotes keep the shell from reading the $ in the path.
    ASSERT_EQ(std::system(("qemu-img create -q -f vhdx '" + file + "' 16M").c_str()), 0);
    wmi::Session s{"root\\virtualization\\v2", ""};
    ASSERT_EQ(host.connect(s, ""), S_OK);
    // A relative object path, without the \\HVHOST\root\virtualization\v2 prefix used in the test
    // above; the host has to accept both forms.
    const std::string service = "Msvm_ImageManagementService.CreationClassName=\"Msvm_ImageManagementService\","
                                "Name=\"vhdsvc\",SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=\"HVHOST\"";
    // D:\VMs\late.vhdx has to lead through the share to unc/HVHOST/D$/VMs/late.vhdx. The missing
    // file still gives S_OK from the call and reports its failure in ReturnValue, so its row has
    // no element to look for.
    struct Case {
        const char* path;
        const char* returnValue;
        const char* element; // in the setting data, when read
    } cases[] = {
        {"D:\\VMs\\late.vhdx", "0", "<VALUE>late.vhdx</VALUE>"},
        {"D:\\VMs\\missing.vhdx", "32768", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wmi::Object in;
        in.set("Path", CIM_STRING, wmi::Value::of(c.path));
        wmi::Object out;
        bool hasOut = false;
        ASSERT_EQ(host.execMethod(s, service, "GetVirtualHardDiskSettingData", &in, out, hasOut), S_OK);
        EXPECT_EQ(out.find("ReturnValue")->value.text(), c.returnValue);
        if (c.element) {
            EXPECT_NE(out.find("SettingData")->value.text().find(c.element), std::string::npos)
                << out.find("SettingData")->value.text();
        }
    }
}

} // namespace

namespace {

// Embedded instances in a method's input are read as the host would read
// them; a text that is no instance is refused with ReturnValue 32773.
TEST(HyperVSimMethods, EmbeddedInstancesAreReadAndScriptedMethodsStartJobs)
{
    // A plain host without the share fixture is enough here, as no disk file is touched.
    hypervsim::Host host;
    std::string error;
    ASSERT_TRUE(host.load(R"({"jobs":{"DefineSystem":{"states":[4,7]}}})", error)) << error;
    wmi::Session s{"root\\virtualization\\v2", ""};
    const std::string service = "Msvm_VirtualSystemManagementService.CreationClassName="
                                "\"Msvm_VirtualSystemManagementService\",Name=\"vmms\",SystemCreationClassName="
                                "\"Msvm_ComputerSystem\",SystemName=\"HVHOST\"";
    wmi::Object in;
    in.set("SystemSettings", CIM_STRING,
           wmi::Value::of("<INSTANCE CLASSNAME=\"Msvm_VirtualSystemSettingData\"><PROPERTY NAME=\"ElementName\" "
                          "TYPE=\"string\"><VALUE>R&amp;D</VALUE></PROPERTY></INSTANCE>"));
    // An array parameter takes a list of instance texts, here with one entry whose HostResource is
    // itself an array. Its values a and b are expected back joined as "a|b".
    in.set("ResourceSettings", CIM_STRING,
           wmi::Value::list(
               {"<INSTANCE CLASSNAME=\"Msvm_ResourceAllocationSettingData\"><PROPERTY.ARRAY NAME=\"HostResource\" "
                "TYPE=\"string\"><VALUE.ARRAY><VALUE>a</VALUE><VALUE>b</VALUE></VALUE.ARRAY></PROPERTY.ARRAY></"
                "INSTANCE>"}));
    wmi::Object out;
    bool hasOut = false;
    ASSERT_EQ(host.execMethod(s, service, "DefineSystem", &in, out, hasOut), S_OK);
    EXPECT_EQ(out.find("ReturnValue")->value.text(), "4096");
    EXPECT_NE(out.find("Job")->value.text().find(":Msvm_ConcreteJob.InstanceID=\""), std::string::npos);
    // A copy of the record, so the later call in this test does not change what is checked here.
    auto call = host.calls().back();
    ASSERT_EQ(call.embedded["SystemSettings"].size(), 1u);
    EXPECT_EQ(call.embedded["SystemSettings"][0].className, "Msvm_VirtualSystemSettingData");
    EXPECT_EQ(call.embedded["SystemSettings"][0].values["ElementName"], "R&D");
    EXPECT_EQ(call.embedded["ResourceSettings"][0].values["HostResource"], "a|b");

    // The instance text breaks off inside a tag. ResourceSettings still holds its valid text from
    // above, so the refusal has to come from SystemSettings. The call itself returns S_OK, and the
    // refusal is found in ReturnValue.
    in.set("SystemSettings", CIM_STRING, wmi::Value::of("<INSTANCE CLASSNAME=\"X\"><PROPERTY"));
    ASSERT_EQ(host.execMethod(s, service, "ModifySystemSettings", &in, out, hasOut), S_OK);
    EXPECT_EQ(out.find("ReturnValue")->value.text(), "32773");
}

} // namespace
