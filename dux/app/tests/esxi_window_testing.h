// What the window tests against the simulated vSphere host share: the
// simulator started and trusted, the disk kit's account for it, the job's
// conversions registered, and a folder of the test's own on the simulator's
// datastore (made by a VM), through which the disk kit serves that datastore.
#pragma once

#include "dux/app/tests/wizard_fixture.h"
#include "dux/job/tests/job_testing.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/flows/EsxiJob.h"
#include "dux/flows/PlatformJob.h"

#include <vcsim/vcsim.h>
#include <w32/testing.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <string>

class EsxiWindowTest : public WizardWindowTest {
protected:
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        WizardWindowTest::SetUp();
        ASSERT_TRUE(sim.start()) << sim.error();
        SetEnv("DUX_ESXI_CA_FILE", vcsim::Simulator::caFile());
        SetEnv("SSL_CERT_FILE", vcsim::Simulator::caFile());
        server = root.root() / "127.0.0.1";
        std::filesystem::create_directories(server);
        std::ofstream(server / ".credentials") << "user:" << Sha256Hex("pass") << "\n";
        SetEnv("VIXDISKLIB_DATASTORE_ROOT", root.root().string());
        RegisterPlatformConversions();
        RegisterEsxiConversions();
    }

    std::wstring Address() const { return L"127.0.0.1:" + std::to_wstring(sim.port()); }

    // A converter of the test's own, logged on to the simulator.
    std::unique_ptr<VMConverter::ESXIConverter> Connected() const
    {
        EsxiSettings settings;
        settings.caFile = vcsim::Simulator::caFile();
        settings.waitSeconds = 1;
        auto c = std::make_unique<VMConverter::ESXIConverter>(settings);
        if (!c->Connection(std::make_shared<VMConverter::ConnectESX>(Address().c_str(), L"user", L"pass")))
            return nullptr;
        return c;
    }

    // Makes a small VM named folder (its folder on the datastore) and serves
    // the datastore that holds it; the new VM's key in id.
    bool ServeDatastoreWith(VMConverter::ESXIConverter& c, const std::string& folder, std::wstring& id)
    {
        std::vector<std::shared_ptr<VMConverter::Host>> hosts;
        if (!c.GetHostListInfo(hosts) || hosts.empty())
            return false;
        auto esxHost = std::static_pointer_cast<VMConverter::HostESX>(hosts[0]);
        const std::wstring name(folder.begin(), folder.end());
        auto vm = std::make_shared<VMConverter::VM_ESX>();
        vm->m_name = name;
        vm->m_morDatacenter = esxHost->m_morDatacenter;
        vm->m_morComputeResource = esxHost->m_morComputeResource;
        vm->m_morHost = esxHost->m_morHost;
        vm->m_datastorePath = L"[LocalDS_0] " + name + L"/" + name + L".vmx";
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 256;
        vm->m_guestId = "otherGuest";
        if (!c.CreateVM(vm, id))
            return false;
        glob_t found{};
        const std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folder;
        if (glob(pattern.c_str(), 0, nullptr, &found) != 0)
            return false;
        datastore = std::filesystem::path(found.gl_pathv[0]).parent_path();
        globfree(&found);
        std::filesystem::create_directory_symlink(datastore, server / "LocalDS_0");
        return true;
    }

    vcsim::Simulator sim;
    w32::testing::TempDir root{"dux_app_esxi"};
    std::filesystem::path server, datastore;
};
