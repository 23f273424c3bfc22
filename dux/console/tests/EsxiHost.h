// The simulated vSphere host of the console's runs, its datastore folder
// served by the disk kit's stand-in once a VM made it.
#pragma once

#include "dux/console/tests/RunProgram.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/job/tests/job_testing.h"
#include "dux/texts/TextCodec.h"

#include <vcsim/vcsim.h>

#include <glob.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace console_test {

// A thick disk of a VM made on the host: file disk<file>.vmdk at a unit of
// the SCSI controller of that key (2 and up).
struct EsxiDisk {
    int32_t controllerKey;
    int32_t unit;
    uint64_t size;
    int file;
};

struct EsxiHost {
    bool Start()
    {
        if (!sim.start())
            return false;
        EsxiSettings settings;
        settings.caFile = vcsim::Simulator::caFile();
        settings.waitSeconds = 1;
        converter = std::make_unique<VMConverter::ESXIConverter>(settings);
        address = "127.0.0.1:" + std::to_string(sim.port());
        esxiCaFile.emplace("DUX_ESXI_CA_FILE", vcsim::Simulator::caFile());
        caFile.emplace("SSL_CERT_FILE", vcsim::Simulator::caFile());
        return converter->Connection(
            std::make_shared<VMConverter::ConnectESX>(dux_formats::Utf8ToWide(address).c_str(), L"user", L"pass"));
    }
    // A VM "name" of the host with thick disks listed in the order of units
    // (file diskU.vmdk at unit U of SCSI controller 2); the folder of its
    // files, in which the datastore is served from now on ("" with error
    // set when the host refused).
    std::string CreateVm(const std::string& name, const std::vector<std::pair<int32_t, uint64_t>>& units)
    {
        std::vector<EsxiDisk> disks;
        for (const auto& [unit, size] : units)
            disks.push_back({2, unit, size, unit});
        return CreateVm(name, disks);
    }
    // The same with disks on controllers of their own (LSI Logic SAS each),
    // firmware 1 for UEFI; *id (when given) the new VM's.
    std::string CreateVm(const std::string& name, const std::vector<EsxiDisk>& disks, int32_t firmware = 0,
                         std::wstring* id = nullptr)
    {
        error.clear();
        std::vector<std::shared_ptr<VMConverter::Host>> hosts;
        if (!converter->GetHostListInfo(hosts) || hosts.empty()) {
            error = "the host lists no hosts";
            return {};
        }
        auto h = std::static_pointer_cast<VMConverter::HostESX>(hosts.front());
        const std::string folderName = name + "-" + std::to_string(getpid());
        const std::wstring folder = dux_formats::Utf8ToWide(folderName);
        auto vm = std::make_shared<VMConverter::VM_ESX>();
        vm->m_name = dux_formats::Utf8ToWide(name);
        vm->m_morDatacenter = h->m_morDatacenter;
        vm->m_morComputeResource = h->m_morComputeResource;
        vm->m_morHost = h->m_morHost;
        vm->m_datastorePath = L"[LocalDS_0] " + folder + L"/" + vm->m_name + L".vmx";
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 512;
        vm->m_guestId = "otherGuest";
        vm->m_firmware = firmware;
        vm->m_controllers = {{2, 0}};
        for (const EsxiDisk& d : disks) {
            vm->m_controllers[d.controllerKey] = 0;
            auto disk = std::make_shared<VMConverter::HardDiskESX>();
            disk->m_path = L"[LocalDS_0] " + folder + L"/disk" + std::to_wstring(d.file) + L".vmdk";
            disk->m_capacity = d.size;
            disk->m_provisioning = 1;
            disk->m_controllerKey = d.controllerKey;
            disk->m_unitNumber = d.unit;
            vm->m_disks.push_back(disk);
        }
        std::wstring made;
        if (!converter->CreateVM(vm, made)) {
            error = "the host did not make VM " + name;
            return {};
        }
        glob_t found{};
        const std::string pattern =
            std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folderName;
        std::string vmFolder;
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
            vmFolder = found.gl_pathv[0];
        globfree(&found);
        if (id)
            *id = made;
        if (vmFolder.empty()) {
            error = "no folder " + pattern;
            return {};
        }
        const fs::path server = fs::path(root.path) / "127.0.0.1";
        fs::create_directories(server);
        if (!fs::exists(server / "LocalDS_0"))
            fs::create_directory_symlink(fs::path(vmFolder).parent_path(), server / "LocalDS_0");
        WriteText((server / ".credentials").string(), "user:" + Sha256Hex("pass") + "\n");
        datastoreRoot.emplace("VIXDISKLIB_DATASTORE_ROOT", root.path.string());
        return vmFolder;
    }
    std::vector<std::string> Items(const std::string& side) const
    {
        return {side + "_host_type=esx", side + "_host_address=" + address, side + "_host_username=user",
                side + "_host_password=pass"};
    }
    vcsim::Simulator sim;
    std::unique_ptr<VMConverter::ESXIConverter> converter;
    std::string address, error;
    TempDir root;
    std::optional<w32::testing::ScopedEnv> esxiCaFile, caFile, datastoreRoot;
};

} // namespace console_test
