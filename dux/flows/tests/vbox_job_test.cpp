// An oVirt VM into a new VirtualBox VM: the job reads the disks through the
// simulated engine's transfers and writes them as media of the simulated
// VirtualBox web service, which shrinks them at the end.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"

#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "ovirtsim/ovirtsim.h"
#include "vboxweb/service.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <w32/testing.h>

#include <cstdlib>
#include <functional>
#include <fstream>

using namespace VMConverter;

namespace {

// Copies a two-disk oVirt VM into VirtualBox and checks the media that remain after a success, a
// cancel, and a cancel whose cleanup is refused. OvirtVmIntoVirtualBox does the shared work: it
// starts both simulators, fills the source disks with Pattern, runs the job and hands the result
// to the caller's check while both simulators are still alive. Callers steer a run through the
// page, which can cancel it, and through the faults given to the service. Pattern marks every
// fifth byte of the first third and leaves the rest zero, so a disk holds both data and a long
// empty tail.
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    // The product is taken before the shift, and the sum keeps each mark within 1 to 250, never
    // zero. With seed 40503, i = 5 gives 202515 >> 7 = 1582, 1582 % 250 = 82, and the byte becomes
    // 83.
    for (size_t i = 0; i < data.size() / 3; i += 5)
        data[i] = char(1 + (i * seed >> 7) % 250);
    return data;
}

// Runs the job from an oVirt VM of two disks (3 and 1 MiB) into a new
// VirtualBox VM with page (the service answering with faults), then
// check(result, service, engine files).
void OvirtVmIntoVirtualBox(
    TestPage& page,
    const std::function<void(ConvertResult, vboxweb::Service&, const std::string&, const std::string&)>& check,
    const std::vector<vboxweb::Fault>& faults = {})
{
    VMConverter::testing::LoadPhrases();
    ovirtsim::OvirtSim engine;
    // The sizes here must equal the lengths of the patterns written below, 3145728 and 1048576
    // bytes.
    engine.with([](ovirtsim::Model& m) {
        m.disks.push_back({"d1", "system", "raw", "ok", 3 << 20, 0});
        m.disks.push_back({"d2", "data", "raw", "ok", 1 << 20, 0});
        ovirtsim::Vm vm;
        vm.id = "v1";
        vm.name = "source";
        vm.attachments = {{"d1", true}, {"d2", false}};
        m.vms.push_back(vm);
        return 0;
    });
    ASSERT_TRUE(engine.start());
    const std::string system = Pattern(3 << 20, 2654435761u), data = Pattern(1 << 20, 40503u);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the job reads it. The disks are raw: file bytes are guest bytes.
    std::ofstream(engine.diskFile("d1"), std::ios::binary).write(system.data(), std::streamsize(system.size()));
    std::ofstream(engine.diskFile("d2"), std::ios::binary).write(data.data(), std::streamsize(data.size()));
    // Declared before the converter, whose settings point to it, and so destroyed after it.
    VMConverter::testing::ManualClock clock;
    WrapperKVM::ClientSettings settings;
    settings.caFile = httpfake::TestCa::Get().caFile;
    settings.clock = &clock;
    KVMConverter ovirt(settings);
    ASSERT_TRUE(ovirt.Connection(
        std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(engine.port()), L"admin@internal", L"secret")));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(ovirt.GetVMListInfo(vms));
    // Counted first, because operator[] would insert a null entry for a missing id.
    ASSERT_EQ(vms.count(L"v1"), 1u);
    std::shared_ptr<VM> source = vms[L"v1"];
    ASSERT_EQ(source->m_disks.size(), 2u);

    vboxweb::Service service;
    ASSERT_TRUE(service.start(0));
    // Added before the converter connects, so that a fault is in place for whichever call it
    // names.
    for (const auto& fault : faults)
        service.AddFault(fault);
    w32::testing::ScopedEnv bridge("VBOXBRIDGE_PORT", std::to_string(service.port()));
    OracleVBoxConverter vbox;
    ASSERT_TRUE(vbox.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    // The target describes no disks; the media are made from the source's two disks during the
    // job.
    auto target = std::make_shared<OracleVM>();
    target->m_name = L"Copied";
    target->m_cpuCount = 1;
    target->m_memoryMB = 1024;
    target->m_guestFamily = 1;
    target->m_osTypeId = "Windows10_64";

    RegisterPlatformConversions();
    ConvertJobState state;
    state.m_source = VmEndOf(VMConverter::KVM);
    state.m_target = VmEndOf(VMConverter::VBOX);
    state.m_pConverterInput = &ovirt;
    state.m_pConverterOutput = &vbox;
    state.m_vecInputVMs = {{L"v1", source}};
    state.m_vecOutputVMs = {{L"", target}};
    ConversionJob job(state, page);
    const ConvertResult result = job.Convert();
    // Not fatal, so that check still runs. It holds for cancelled runs too.
    EXPECT_FALSE(state.m_outputVM.m_name.empty()); // the VM is made before its disks
    // Reached only if the setup succeeded; a failed ASSERT above returns early and has already
    // failed the test.
    check(result, service, engine.diskFile("d1"), engine.diskFile("d2"));
}

} // namespace

TEST(VBoxJob, OvirtVmIntoANewVirtualBoxVm)
{
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    TestPage page;
    OvirtVmIntoVirtualBox(page, [&](ConvertResult result, vboxweb::Service& service, const std::string& in,
                                    const std::string& other) {
        ASSERT_EQ(result, CONVERT_SUCCESS);
        EXPECT_TRUE(page.HasLine(L"Shrinking disks..."));
        // The machine made last is the job's target.
        auto machine = service.Machines().back();
        // Fatal, because the loop indexes both attachments.
        ASSERT_EQ(machine.attachments.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const std::string file = service.MediumFile(machine.attachments[i].mediumLocation);
            // Attachment 0 must hold the 3 MiB disk and attachment 1 the 1 MiB one. Their patterns
            // differ, so swapped disks fail. The job has shrunk the media by now, so the
            // comparison also shows that shrinking kept the contents.
            const std::string original = i == 0 ? in : other;
            EXPECT_EQ(std::system(("qemu-img compare -q -f raw -F raw '" + original + "' '" + file + "'").c_str()), 0)
                << machine.attachments[i].mediumLocation;
        }
    });
}

// A job cancelled while the first disk is copied: the medium it made is
// deleted, nothing is attached to the new VM.
TEST(VBoxJob, ACancelledCopyLeavesNoMediumBehind)
{
    TestPage page;
    // Counted in checks, not in time, so that the speed of the machine does not decide where the
    // cancel falls.
    page.cancelAfterChecks = 20;
    OvirtVmIntoVirtualBox(page,
                          [&](ConvertResult result, vboxweb::Service& service, const std::string&, const std::string&) {
                              EXPECT_EQ(result, CONVERT_CANCELLED);
                              EXPECT_TRUE(service.Media().empty());
                              // back() needs at least one machine. The new VM itself is expected
                              // to remain after the cancel, without disks.
                              ASSERT_FALSE(service.Machines().empty());
                              EXPECT_TRUE(service.Machines().back().attachments.empty());
                              // An empty media list alone would also fit a run that never made a
                              // medium; the recorded delete call shows that there was one to
                              // remove.
                              bool deleted = false;
                              for (const auto& name : service.CallNames())
                                  deleted = deleted || name == "IMedium_deleteStorage";
                              EXPECT_TRUE(deleted);
                          });
}

// A medium the service keeps after the cancel is named in the job's log.
TEST(VBoxJob, ACancelledCopyNamesTheMediumTheServiceKeeps)
{
    TestPage page;
    page.cancelAfterChecks = 20;
    // The same cancel as in the test before, but the fault at the end makes the service refuse
    // IMedium_deleteStorage, so the cleanup cannot succeed.
    OvirtVmIntoVirtualBox(
        page,
        [&](ConvertResult result, vboxweb::Service& service, const std::string&, const std::string&) {
            EXPECT_EQ(result, CONVERT_CANCELLED);
            // One medium, not two: the cancel falls within the first disk, and the second is never
            // begun.
            ASSERT_EQ(service.Media().size(), 1u);
            bool named = false;
            for (const auto& line : page.lines)
                named = named || (line.second.rfind(L"The unfinished disk ", 0) == 0 &&
                                  line.second.find(L" could not be removed; it is incomplete and should be removed "
                                                   L"by hand.") != std::wstring::npos);
            EXPECT_TRUE(named);
        },
        {{vboxweb::Fault::SoapFault, "IMedium_deleteStorage", 1, "Medium locked"}});
}
