/*
 * Opens an existing disk image or creates a new one and holds it in m_image for the calls that
 * follow. For an input the format class is chosen by file extension, for an output by
 * ImageFileType. Either way ReplaceImage installs the object before ParseFile or NewFile runs, so
 * a failed image stays reachable and can still give its error text. After a successful creation
 * m_createdPath and m_createdType remember the output, and Delete uses them to remove the file
 * together with its companion. ActivateMode passes the held image, or the disk it is mounted as,
 * to the boot repair hooks.
 */
#include "LocalDisk.h"

#include "DiskUtil.h"
#include "Logger.h"
#include "Qcow2File.h"
#include "RawImageFile.h"
#include "VdiFile.h"
#include "VhdFile.h"
#include "VhdxFile.h"
#include "VmwareFile.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// A path is taken when anything is there, a dangling link included: creating
// over it would fail.
bool PathExists(const std::wstring& path)
{
    std::error_code ec;
    auto status = std::filesystem::symlink_status(dux_disk::WideToUtf8(path), ec);
    // A lookup that ends in an error counts as free here; the creation that follows then decides.
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool IsVhdType(ImageFileType type) { return type == IMAGE_TYPE_VHD_FIXED || type == IMAGE_TYPE_VHD_DYNAMIC; }

// Relies on the VHDX enumerators being contiguous: another type placed between these two values
// would be taken for VHDX.
bool IsVhdxType(ImageFileType type) { return type >= IMAGE_TYPE_VHDX_4K_DYNAMIC && type <= IMAGE_TYPE_VHDX_FIXED; }

bool IsVmdkType(ImageFileType type)
{
    return type == IMAGE_TYPE_VMDK_PREALLOCATED || type == IMAGE_TYPE_VMDK_GROWABLE ||
           type == IMAGE_TYPE_VMDK_STREAM_OPTIMIZED || type == IMAGE_TYPE_VMDK_ESX_THIN ||
           type == IMAGE_TYPE_VMDK_ESX_PREALLOCATED;
}

// The files a creation of the type at path makes besides path itself: the
// data extent of a flat VMDK (<name>-flat.vmdk beside the descriptor).
std::vector<std::wstring> CompanionPaths(const std::wstring& path, ImageFileType type)
{
    // With an empty list NameTaken checks, and RemoveCreated deletes, just the image path.
    if (type != IMAGE_TYPE_VMDK_PREALLOCATED && type != IMAGE_TYPE_VMDK_ESX_PREALLOCATED)
        return {};
    size_t slash = path.find_last_of(L"/");
    size_t dot = path.rfind(L'.');
    // A dot counts as the start of an extension only after the last slash. "/vm/web.vmdk" gives
    // "/vm/web-flat.vmdk"; in "/vm.d/disk" the dot at 3 lies before the slash at 5, so the whole
    // path is the stem and the result is "/vm.d/disk-flat.vmdk".
    std::wstring stem = dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? path
                                                                                                  : path.substr(0, dot);
    return {stem + L"-flat.vmdk"};
}

// A name is free only when the image and every file made with it are free.
bool NameTaken(const std::wstring& path, ImageFileType type)
{
    if (PathExists(path))
        return true;
    for (const std::wstring& companion : CompanionPaths(path, type))
        if (PathExists(companion))
            return true;
    return false;
}

}  // namespace

// The handle is passed to NewFile of the VHD, VHDX and VMDK classes; the raw, QCOW2 and VDI
// creations take no cancel event.
LocalDisk::LocalDisk(CancelEventHandle cancelEvent) : m_cancelEvent(cancelEvent) {}

LocalDisk::~LocalDisk() = default;

int32_t LocalDisk::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    ReplaceImage(nullptr);
    // Forgets an output created earlier through this object, so that a later Delete does not
    // remove it while an input is held.
    m_createdPath.clear();
    std::wstring ext;
    // Without a usable extension the text is emptied, so no branch below matches and the result is
    // NoImageClass.
    if (!dux_disk::LowerExtension(path, &ext))
        ext.clear();
    IImageFile* image = nullptr;
    if (ext == L"img" || ext == L"raw")
        image = new CRawImageFile(true);
    else if (ext == L"vhd" || ext == L"avhd")
        image = new CVHDFile(1);
    else if (ext == L"vhdx" || ext == L"avhdx")
        image = new CVHDXFile(true);
    else if (ext == L"vmdk")
        image = new VMwareFile();
    else if (ext == L"qcow2")
        image = new CQCOW2V3File();
    else if (ext == L"vdi")
        image = new VDIFile();
    if (image == nullptr) {
        std::string shown = ext.empty() ? std::string() : "." + dux_disk::WideToUtf8(ext);
        report_error(2, -1, "WARNING: LocalDisk::CreateInputImage: Extension - %s", shown.c_str());
        return ImageStatus::NoImageClass;
    }
    // m_image takes the object before parsing; when ParseFile fails, the caller can still ask it
    // for the error text.
    ReplaceImage(image);
    return image->ParseFile(path.c_str());
}

// The path is both input and output: when the wanted name is taken it is changed in place, and the
// caller must go on with the name it gets back.
int32_t LocalDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                     IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    while (NameTaken(path, type)) {
        std::wstring before = path;
        if (!IDisk::ChangeName(path)) {
            report_error(1, -1, "ERROR: LocalDisk::CreateOutputImage: Path not correct - %s",
                         dux_disk::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
        // A rename that leaves the name as it was would keep this loop running forever, so it ends
        // the creation.
        if (path == before) {
            report_error(1, -1, "ERROR: LocalDisk::CreateOutputImage: Path not change - %s",
                         dux_disk::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
    }

    // Success alone records the output for Delete. FileExists means something took the name after
    // NameTaken looked, so that file is not ours to remove; NoImageClass means no creation was
    // started.
    int32_t status = CreateImage(path, sectorCount, type, window);
    if (status == ImageStatus::Success) {
        m_createdPath = path;
        m_createdType = type;
    } else if (status != ImageStatus::NoImageClass && status != ImageStatus::FileExists) {
        // A failed creation (disk full, a file-size limit, a size the format
        // cannot hold) leaves nothing behind: the name was free before, so
        // whatever is there now is this creation's partial output, and the
        // next run would otherwise move on to another name. The image keeps
        // its error text for the caller.
        if (m_image)
            m_image->Delete();
        // Needed even after the image's own Delete: a raw NewFile that cannot set the size leaves
        // its m_path empty, so its Delete removes nothing and the file goes here.
        RemoveCreated(path, type);
    }
    return status;
}

// The type must be the one used for the creation, since it decides whether a flat extent is
// deleted too. The path may already be gone when an image's own Delete ran first.
void LocalDisk::RemoveCreated(const std::wstring& path, ImageFileType type)
{
    dux_disk::DeletePath(path);
    for (const std::wstring& companion : CompanionPaths(path, type))
        dux_disk::DeletePath(companion);
}

void LocalDisk::Delete()
{
    IDisk::Delete();
    // An output this endpoint created goes as a whole, whatever the format's
    // own Delete leaves (a VDI keeps its file): a failed or cancelled copy
    // must not leave a partial image that passes for a whole disk.
    if (!m_createdPath.empty()) {
        RemoveCreated(m_createdPath, m_createdType);
        // Clearing the path keeps a second Delete from removing a file that has taken the name
        // since.
        m_createdPath.clear();
    }
}

// Returns the status of the chosen class's NewFile unchanged; CreateOutputImage decides from it
// what to clean up. Expects a path already found free.
int32_t LocalDisk::CreateImage(const std::wstring& path, uint64_t sectorCount, ImageFileType type,
                               IJobWindow* window)
{
    ImageProgressCallback progress = MakeProgressCallback(window);
    switch (type) {
    case IMAGE_TYPE_RAW:
    case IMAGE_TYPE_RAW_KVM: {
        auto* raw = new CRawImageFile();
        ReplaceImage(raw);
        return raw->NewFile(path.c_str(), sectorCount);
    }
    case IMAGE_TYPE_VHD_FIXED:
    case IMAGE_TYPE_VHD_DYNAMIC: {
        auto* vhd = new CVHDFile(1);
        ReplaceImage(vhd);
        return vhd->NewFile(path.c_str(), sectorCount, type, progress, m_cancelEvent);
    }
    case IMAGE_TYPE_VHDX_4K_DYNAMIC:
    case IMAGE_TYPE_VHDX_4K_FIXED:
    case IMAGE_TYPE_VHDX_DYNAMIC:
    case IMAGE_TYPE_VHDX_FIXED: {
        auto* vhdx = new CVHDXFile(true);
        ReplaceImage(vhdx);
        // The count is in 512-byte sectors; the 4 KiB-sector types count
        // their own sectors, so the disk keeps its size in bytes.
        uint64_t capacity = sectorCount;
        // Eight 512-byte sectors make one 4 KiB sector and a remainder takes one more: 2048 gives
        // 256, while 2049 gives 257, so the last 512 bytes still have room.
        if (type == IMAGE_TYPE_VHDX_4K_DYNAMIC || type == IMAGE_TYPE_VHDX_4K_FIXED)
            capacity = sectorCount / 8 + (sectorCount % 8 != 0 ? 1 : 0);
        return vhdx->NewFile(path.c_str(), capacity, type, progress, m_cancelEvent);
    }
    case IMAGE_TYPE_VMDK_PREALLOCATED:
    case IMAGE_TYPE_VMDK_GROWABLE:
    case IMAGE_TYPE_VMDK_STREAM_OPTIMIZED:
    case IMAGE_TYPE_VMDK_ESX_THIN:
    case IMAGE_TYPE_VMDK_ESX_PREALLOCATED: {
        // The last branch stands for IMAGE_TYPE_VMDK_ESX_PREALLOCATED. A new VMDK case label needs
        // its own branch here, or it would be created as vmfs.
        EVMDKCreateType createType = type == IMAGE_TYPE_VMDK_PREALLOCATED      ? monolithicFlat
                                     : type == IMAGE_TYPE_VMDK_GROWABLE        ? monolithicSparse
                                     : type == IMAGE_TYPE_VMDK_STREAM_OPTIMIZED ? streamOptimized
                                     : type == IMAGE_TYPE_VMDK_ESX_THIN        ? vmfsSparse
                                                                               : vmfs;
        auto* vmdk = new VMwareFile();
        ReplaceImage(vmdk);
        return vmdk->NewFile(path.c_str(), sectorCount, createType, progress, m_cancelEvent);
    }
    // The version matters when creating; CreateInputImage opens any .qcow2 with the V3 class, as
    // the extension does not tell them apart.
    case IMAGE_TYPE_QCOW2_V2: {
        auto* qcow2 = new CQCOW2File();
        ReplaceImage(qcow2);
        return qcow2->NewFile(path.c_str(), sectorCount);
    }
    case IMAGE_TYPE_QCOW2_V3: {
        auto* qcow2 = new CQCOW2V3File();
        ReplaceImage(qcow2);
        return qcow2->NewFile(path.c_str(), sectorCount);
    }
    case IMAGE_TYPE_VDI_GROWABLE: {
        auto* vdi = new VDIDynamic();
        ReplaceImage(vdi);
        return vdi->NewFile(path.c_str(), sectorCount);
    }
    case IMAGE_TYPE_VDI_PREALLOCATED: {
        auto* vdi = new VDIFile();
        ReplaceImage(vdi);
        return vdi->NewFile(path.c_str(), sectorCount);
    }
    default:
        break;
    }
    // No object was installed on this way, so m_image stays empty as CreateOutputImage left it.
    report_error(2, -1, "WARNING: LocalDisk::CreateOutputImage: m_type - %d", int(type));
    return ImageStatus::NoImageClass;
}

// The answer is constant and does not depend on whether an image is held.
int32_t LocalDisk::ToRepeat() { return ImageStatus::CannotReopen; }

int32_t LocalDisk::ActivateMode()
{
    if (!m_image) {
        report_error(2, -1, "WARNING: LocalDisk::ActivateMode: Image file not created.");
        return ImageStatus::NotOpen;
    }
    // The type comes from the held image, not from m_createdType, so opened inputs work too. A raw
    // image reports IMAGE_TYPE_RAW even when it was created as IMAGE_TYPE_RAW_KVM.
    ImageFileType type = m_image->GetImageType();
    const BootRepairHooks& repair = GetBootRepairHooks();
    if (type == IMAGE_TYPE_RAW || type == IMAGE_TYPE_RAW_KVM || type == IMAGE_TYPE_QCOW2_V2 ||
        type == IMAGE_TYPE_QCOW2_V3)
        return ImageStatus::NotSupported;
    if (IsVmdkType(type)) {
        // The hooks are optional; an unset one makes the operation unsupported instead of being
        // called.
        if (!repair.ActivateRepairMode)
            return ImageStatus::NotSupported;
        // The hook borrows the image; m_image keeps ownership.
        return repair.ActivateRepairMode(m_image.get());
    }
    if (IsVhdType(type) || IsVhdxType(type)) {
        auto* microsoft = dynamic_cast<MicrosoftFile*>(m_image.get());
        if (microsoft == nullptr)
            return ImageStatus::NotSupported;
        std::wstring physicalPath;
        // VHD and VHDX are repaired through a mounted disk: Mount fills in the physical path,
        // which the hook gets in place of the image object.
        int32_t status = microsoft->Mount(physicalPath);
        if (status != ImageStatus::Success)
            return status;
        if (!repair.ActivateRepairModeOnDisk)
            return ImageStatus::NotSupported;
        return repair.ActivateRepairModeOnDisk(physicalPath);
    }
    // A type outside the groups above ends here with a warning, whereas raw and QCOW2 are refused
    // without one.
    report_error(2, -1, "WARNING: LocalDisk::ActivateMode: m_type - %d", int(type));
    return ImageStatus::NoImageClass;
}
