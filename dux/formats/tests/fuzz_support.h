// The fuzz harnesses' common part: the input becomes a file in a private
// folder, is opened as an image, and is read at its start and end.
#pragma once

#include "dux/formats/DiskUtil.h"
#include "dux/formats/ImageFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace disk_fuzz {

// A private folder for the run, removed when the process ends: in memory
// (/dev/shm) where the system has it, so that writing each input costs no
// disk's work.
struct FuzzFolder {
    std::string path;
    FuzzFolder()
    {
        char inMemory[] = "/dev/shm/dux-disk-fuzz-XXXXXX";
        char onDisk[] = "/tmp/dux-disk-fuzz-XXXXXX";
        const char* made = mkdtemp(inMemory);
        if (made == nullptr)
            made = mkdtemp(onDisk);
        path = made ? made : "";
    }
    ~FuzzFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

inline std::string FuzzFile(const char* name)
{
    static FuzzFolder folder;
    if (folder.path.empty())
        std::abort();
    return folder.path + "/" + name;
}

inline void RunImage(IImageFile& image, const char* name, const uint8_t* data, size_t size)
{
    std::string path = FuzzFile(name);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (image.Open(dux_formats::Utf8ToWide(path).c_str()).Code() != 0)
        return;
    uint64_t capacity = image.GetCapacityInSectors();
    uint32_t sector = image.GetSectorSize();
    if (sector == 0 || sector > 4096)
        std::abort();
    std::vector<uint8_t> buf(size_t(64) * sector);
    for (uint64_t first : {uint64_t(0), capacity > 64 ? capacity - 64 : 0, capacity / 2}) {
        uint32_t count = uint32_t(std::min<uint64_t>(64, capacity - first));
        bool zero = true;
        image.Read(buf.data(), first, count, &zero);
    }
    uint64_t start = 0;
    for (int round = 0; round < 8 && start < capacity; ++round) {
        uint64_t count = 64;
        if (image.Synchronization(buf.data(), &start, &count).Code() != 0 || count == 0)
            break;
        if (count > 64)
            std::abort();
        start += count;
    }
    image.GetAllocatedSectors();
    image.GetImageType();
}

} // namespace disk_fuzz
