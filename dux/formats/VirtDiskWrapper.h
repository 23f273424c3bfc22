// Attaching VHD and VHDX images through the virtual disk service: the loader
// of the service library's entry points, and the attach step that Mount of
// both image classes runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class VirtDisk_Wrapper {
public:
    using Proc = void (*)();

    VirtDisk_Wrapper() = default;
    ~VirtDisk_Wrapper();
    VirtDisk_Wrapper(const VirtDisk_Wrapper&) = delete;
    VirtDisk_Wrapper& operator=(const VirtDisk_Wrapper&) = delete;

    // Loads the library and finds every entry point: 0, or the system code.
    uint32_t Init();

    // The library loaded by name ("virtdisk.dll", found as libvirtdisk.so
    // beside the program first); tests load a library of their own.
    static void SetLibraryName(const std::string& name);

    void* m_module = nullptr;
    uint8_t m_initialized = 0;
    Proc m_VirtDisk_CreateVirtualDisk = nullptr;
    Proc m_VirtDisk_OpenVirtualDisk = nullptr;
    Proc m_VirtDisk_AttachVirtualDisk = nullptr;
    Proc m_VirtDisk_DetachVirtualDisk = nullptr;
    Proc m_VirtDisk_GetVirtualDiskPhysicalPath = nullptr;
    Proc m_VirtDisk_GetVirtualDiskInformation = nullptr;
    Proc m_VirtDisk_GetVirtualDiskOperationProgress = nullptr;
};

// What an image holds after a successful Mount: the open virtual disk. The
// disk stays attached while it is held; closing it detaches the disk.
class VirtualDiskAttachment {
public:
    VirtualDiskAttachment() = default;
    ~VirtualDiskAttachment() { Close(); }
    VirtualDiskAttachment(const VirtualDiskAttachment&) = delete;
    VirtualDiskAttachment& operator=(const VirtualDiskAttachment&) = delete;

    void Close();
    bool IsHeld() const { return m_handle != nullptr; }
    void*& Handle() { return m_handle; }

private:
    void* m_handle = nullptr;
};

// The attach step. className names the logging class ("CVHDExtent",
// "CVHDXFile"), deviceId the storage type (2 VHD, 3 VHDX). closeImageFile
// closes the image's own file before the service opens it. Returns 0 with
// the disk's physical path, 19 when the service is missing, 18 when a step
// fails (errorText then holds the system's text and the image stays closed).
int32_t MountVirtualDisk(const char* className, uint32_t deviceId, const std::wstring& imagePath,
                         const std::function<void()>& closeImageFile, VirtualDiskAttachment& attachment,
                         std::wstring& physicalPath, std::wstring& errorText);
