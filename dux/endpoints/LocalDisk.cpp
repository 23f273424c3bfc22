#include "dux/endpoints/LocalDisk.h"

#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"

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
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The files a creation of the type at path makes besides path itself: the
// data extent of a flat VMDK (<name>-flat.vmdk beside the descriptor).
std::vector<std::wstring> CompanionPaths(const std::wstring& path, ImageFileType type)
{
    if (type != IMAGE_TYPE_VMDK_PREALLOCATED && type != IMAGE_TYPE_VMDK_ESX_PREALLOCATED)
        return {};
    size_t slash = path.find_last_of(L"/");
    size_t dot = path.rfind(L'.');
    std::wstring stem =
        dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? path : path.substr(0, dot);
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

} // namespace

LocalDisk::LocalDisk(CancelEventHandle cancelEvent) : m_cancelEvent(cancelEvent) { }

LocalDisk::~LocalDisk() = default;

int32_t LocalDisk::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    std::wstring ext;
    if (!dux_disk::LowerExtension(path, &ext))
        ext.clear();
    const ImageFormat* format = FindImageFormatByExtension(ext);
    IImageFile* image = format ? format->open() : nullptr;
    if (image == nullptr) {
        std::string shown = ext.empty() ? std::string() : "." + dux_disk::WideToUtf8(ext);
        report_error(LogLevel::Warning, -1, "WARNING: LocalDisk::CreateInputImage: Extension - %s", shown.c_str());
        return ImageStatus::NoImageClass;
    }
    ReplaceImage(image);
    return image->ParseFile(path.c_str());
}

int32_t LocalDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    while (NameTaken(path, type)) {
        std::wstring before = path;
        if (!IDisk::ChangeName(path)) {
            report_error(LogLevel::Error, -1, "ERROR: LocalDisk::CreateOutputImage: Path not correct - %s",
                         dux_disk::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
        if (path == before) {
            report_error(LogLevel::Error, -1, "ERROR: LocalDisk::CreateOutputImage: Path not change - %s",
                         dux_disk::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
    }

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
        RemoveCreated(path, type);
    }
    return status;
}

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
        m_createdPath.clear();
    }
}

int32_t LocalDisk::CreateImage(const std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow* window)
{
    const ImageFormat* format = FindImageFormat(type);
    if (format != nullptr && format->create.make != nullptr) {
        IImageFile* image = format->create.make();
        ReplaceImage(image);
        // The count is in 512-byte sectors; the creators count their own.
        ImageCreateArgs args{path.c_str(), ImageSectors(*format, sectorCount), type, MakeProgressCallback(window),
                             m_cancelEvent};
        return format->create.run(*image, args);
    }
    report_error(LogLevel::Warning, -1, "WARNING: LocalDisk::CreateOutputImage: m_type - %d", int(type));
    return ImageStatus::NoImageClass;
}

int32_t LocalDisk::ToRepeat() { return ImageStatus::CannotReopen; }

int32_t LocalDisk::ActivateMode()
{
    if (!m_image) {
        report_error(LogLevel::Warning, -1, "WARNING: LocalDisk::ActivateMode: Image file not created.");
        return ImageStatus::NotOpen;
    }
    ImageFileType type = m_image->GetImageType();
    const BootRepairHooks& repair = GetBootRepairHooks();
    const ImageFormat* format = FindImageFormat(type);
    // Raw and QCOW2 images are not repaired. A VDI has no way to its volumes
    // and answers as a type without a class.
    if (format == nullptr || format->family == ImageFamily::Vdi) {
        report_error(LogLevel::Warning, -1, "WARNING: LocalDisk::ActivateMode: m_type - %d", int(type));
        return ImageStatus::NoImageClass;
    }
    if (format->family == ImageFamily::Raw || format->family == ImageFamily::Qcow2)
        return ImageStatus::NotSupported;
    if (format->family == ImageFamily::Vmdk) {
        if (!repair.ActivateRepairMode)
            return ImageStatus::NotSupported;
        return repair.ActivateRepairMode(m_image.get());
    }
    // The VHD and VHDX images: attached, then repaired on the attached disk.
    auto* microsoft = format->mountable ? dynamic_cast<MicrosoftFile*>(m_image.get()) : nullptr;
    if (microsoft == nullptr)
        return ImageStatus::NotSupported;
    std::wstring physicalPath;
    int32_t status = microsoft->Mount(physicalPath);
    if (status != ImageStatus::Success)
        return status;
    if (!repair.ActivateRepairModeOnDisk)
        return ImageStatus::NotSupported;
    return repair.ActivateRepairModeOnDisk(physicalPath);
}
