// A block-device tree of our own for the physical-disk tests: "sys/block"
// entries, device nodes standing as plain files under "dev/", and a mount
// table, in a private folder that DUX_DEVICE_ROOT points at.
#pragma once

#include "dux/formats/tests/TestSupport.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace disk_test {

struct FakePartition {
    std::string kernel; // sda1
    uint64_t start = 0; // 512-byte sectors
    uint64_t size = 0;
};

// sfdisk, mkfs.fat, mkfs.ext4 and dumpe2fs live in the system's tool
// folders, which an ordinary user's PATH may lack.
inline void UseSystemToolFolders()
{
    const char* now = std::getenv("PATH");
    std::string path = now != nullptr ? now : "/usr/bin:/bin";
    for (const char* folder : {"/usr/sbin", "/sbin"}) {
        if ((":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos)
            path += std::string(":") + folder;
    }
    setenv("PATH", path.c_str(), 1);
}

class FakeDeviceTree {
public:
    FakeDeviceTree()
    {
        UseSystemToolFolders();
        fs::create_directories(Root() + "/sys/block");
        fs::create_directories(Root() + "/dev");
        fs::create_directories(Root() + "/proc/self");
        WriteText("proc/self/mountinfo", "");
        m_deviceRoot.emplace("DUX_DEVICE_ROOT", Root());
        m_systemMount.emplace("DUX_SYSTEM_MOUNT", std::nullopt);
    }

    std::string Root() const { return m_dir.Path("root"); }
    std::string DevPath(const std::string& name) const { return Root() + "/dev/" + name; }

    void WriteText(const std::string& rel, const std::string& text) const
    {
        fs::path p = fs::path(Root()) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // A disk entry; hardware disks have a "device" folder (with the model
    // when one is given). The device node is the file dev/<name> when it exists.
    void AddDisk(const std::string& name, const std::string& devNumber, uint64_t sectors, uint32_t bps = 512,
                 const char* model = nullptr, bool removable = false, bool hardware = true) const
    {
        std::string base = "sys/block/" + name + "/";
        WriteText(base + "dev", devNumber + "\n");
        WriteText(base + "size", std::to_string(sectors) + "\n");
        WriteText(base + "removable", removable ? "1\n" : "0\n");
        WriteText(base + "queue/logical_block_size", std::to_string(bps) + "\n");
        if (hardware)
            fs::create_directories(fs::path(Root()) / base / "device");
        if (model != nullptr)
            WriteText(base + "device/model", model);
    }

    void AddPartition(const std::string& disk, const FakePartition& p, const std::string& devNumber) const
    {
        std::string base = "sys/block/" + disk + "/" + p.kernel + "/";
        WriteText(base + "partition", p.kernel.substr(p.kernel.find_last_not_of("0123456789") + 1) + "\n");
        WriteText(base + "start", std::to_string(p.start) + "\n");
        WriteText(base + "size", std::to_string(p.size) + "\n");
        WriteText(base + "dev", devNumber + "\n");
    }

    void AddMount(const std::string& devNumber, const std::string& escapedPoint, const std::string& fsRoot = "/")
    {
        m_mounts += std::to_string(30 + m_mountCount++) + " 1 " + devNumber + " " + fsRoot + " " + escapedPoint +
                    " rw,relatime - ext4 /dev/x rw\n";
        WriteText("proc/self/mountinfo", m_mounts);
    }

private:
    TempDir m_dir;
    std::string m_mounts;
    int m_mountCount = 0;
    std::optional<w32::testing::ScopedEnv> m_deviceRoot, m_systemMount;
};

// Makes an image file of the given size with the partition table sfdisk
// writes for the script, and returns sfdisk's own list of its partitions.
inline std::vector<FakePartition> MakePartitionedImage(const std::string& path, uint64_t bytes,
                                                       const std::string& script, const std::string& kernelPrefix)
{
    std::vector<FakePartition> parts;
    if (RunCommand("truncate -s " + std::to_string(bytes) + " " + path) != 0)
        return parts;
    std::string output;
    if (RunCommand("printf '" + script + "' | sfdisk -q " + path, &output) != 0) {
        ADD_FAILURE() << output;
        return parts;
    }
    RunCommand("sfdisk -d " + path, &output);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(path, 0) != 0)
            continue;
        FakePartition p;
        size_t colon = line.find(" :");
        p.kernel = kernelPrefix + line.substr(path.size(), colon - path.size());
        p.start = std::stoull(line.substr(line.find("start=") + 6));
        p.size = std::stoull(line.substr(line.find("size=") + 5));
        parts.push_back(p);
    }
    return parts;
}

// Copies bytes of one file into another at a byte offset.
inline void CopyInto(const std::string& from, const std::string& to, uint64_t offset)
{
    auto data = ReadAll(from);
    PatchFile(to, offset, data.data(), data.size());
}

// Extracts a byte range of a file into a new file.
inline void Extract(const std::string& from, uint64_t offset, uint64_t size, const std::string& to)
{
    auto data = ReadAll(from);
    std::vector<uint8_t> part(data.begin() + long(offset), data.begin() + long(offset + size));
    WriteAll(to, part);
}

} // namespace disk_test
