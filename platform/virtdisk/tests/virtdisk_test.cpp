// The virtual disk stand-in as callers bind it: by library name and entry
// point. It opens VHD and VHDX files and says plainly that it cannot attach them.
#include <virtdisk.h>

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Library {
    HMODULE module = LoadLibraryA("virtdisk.dll");
    // Also runs when a failed ASSERT leaves the test early. Function pointers taken from the
    // module must not be called after this.
    ~Library()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    // A missing entry point comes back as null; F must match the exported signature, since the
    // cast checks nothing.
    template <typename F> F Get(const char* name) { return reinterpret_cast<F>(GetProcAddress(module, name)); }
};

// A file of the program's temporary folder, removed at exit.
std::string TempFile(const std::string& name, const std::vector<char>& bytes)
{
    // Made on the first call and shared by later ones, so names must differ between files that are
    // needed together.
    static const w32::testing::TempDir folder("virtdisk");
    std::string path = folder.file(name);
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(VirtDisk, EveryEntryPointIsThere)
{
    Library lib;
    ASSERT_NE(lib.module, nullptr);
    for (const char* name :
         {"CreateVirtualDisk", "OpenVirtualDisk", "AttachVirtualDisk", "DetachVirtualDisk",
          "GetVirtualDiskPhysicalPath", "GetVirtualDiskInformation", "GetVirtualDiskOperationProgress"})
        EXPECT_NE(GetProcAddress(lib.module, name), nullptr) << name;
}

TEST(VirtDisk, OpensTheFormatsAndRefusesToAttach)
{
    Library lib;
    ASSERT_NE(lib.module, nullptr);
    auto open = lib.Get<PFN_OpenVirtualDisk>("OpenVirtualDisk");
    auto attach = lib.Get<PFN_AttachVirtualDisk>("AttachVirtualDisk");
    auto physical = lib.Get<PFN_GetVirtualDiskPhysicalPath>("GetVirtualDiskPhysicalPath");

    // The cookie at 512 is where the footer of a 1024-byte file begins, with the start left zero,
    // so this covers the check at the end of the file and not the copy at the start.
    std::vector<char> vhd(1024, 0);
    std::copy_n("conectix", 8, vhd.begin() + 512);
    std::vector<char> vhdx(1024, 0);
    std::copy_n("vhdxfile", 8, vhdx.begin());
    std::string vhdPath = TempFile("a.vhd", vhd), vhdxPath = TempFile("a.vhdx", vhdx);
    struct Cleanup {
        std::vector<std::string> files;
        // Both files share one folder: the first pass removes it, and the second finds nothing,
        // which remove_all does not treat as an error.
        ~Cleanup()
        {
            for (const auto& f : files)
                std::filesystem::remove_all(std::filesystem::path(f).parent_path());
        }
    } cleanup{{vhdPath, vhdxPath}};

    VIRTUAL_STORAGE_TYPE type = {VIRTUAL_STORAGE_TYPE_DEVICE_VHD, VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT};
    OPEN_VIRTUAL_DISK_PARAMETERS params = {OPEN_VIRTUAL_DISK_VERSION_1, {0}};
    HANDLE h = nullptr;
    ASSERT_EQ(open(&type, Wide(vhdPath).c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h), ERROR_SUCCESS);
    EXPECT_EQ(attach(h, nullptr, ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER, 0, nullptr, nullptr),
              DWORD(ERROR_NOT_SUPPORTED));
    WCHAR path[65] = {};
    ULONG size = sizeof path;
    EXPECT_EQ(physical(h, &size, path), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(CloseHandle(h));

    // The wrong format, a missing file, another vendor, another device type.
    EXPECT_EQ(open(&type, Wide(vhdxPath).c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h),
              DWORD(ERROR_VIRTDISK_NOT_VIRTUAL_DISK));
    // The handle still held the closed value from before, so null proves that the failed open
    // cleared it.
    EXPECT_EQ(h, nullptr);
    type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_VHDX;
    ASSERT_EQ(open(&type, Wide(vhdxPath).c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(open(&type, Wide(vhdxPath + ".none").c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h),
              DWORD(ERROR_FILE_NOT_FOUND));
    // Flipping the lowest bit turns 0xEC984AEC into 0xEC984AED, an unknown vendor; the same flip
    // below restores it, so that the last case fails on the device type alone.
    type.VendorId.Data1 ^= 1;
    EXPECT_EQ(open(&type, Wide(vhdxPath).c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h),
              DWORD(ERROR_VIRTDISK_PROVIDER_NOT_FOUND));
    type.VendorId.Data1 ^= 1;
    type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_ISO;
    EXPECT_EQ(open(&type, Wide(vhdxPath).c_str(), VIRTUAL_DISK_ACCESS_ALL, 0, &params, &h), DWORD(ERROR_NOT_SUPPORTED));
}

} // namespace
