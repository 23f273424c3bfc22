#include "dux/disk/LocalDisk.h"

#include "dux/disk/ImageFormats.h"
#include "dux/disk/Logger.h"
#include "dux/disk/PathNames.h"
#include "dux/disk/TextCodec.h"

#include <filesystem>
#include <system_error>

namespace {

// A path is taken when anything is there, a dangling link included: creating
// over it would fail.
bool PathExists(const std::wstring& path)
{
    std::error_code ec;
    auto status = std::filesystem::symlink_status(dux_disk::WideToUtf8(path), ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

LocalDisk::LocalDisk(CancelEventHandle cancelEvent) : m_cancelEvent(cancelEvent) {}

LocalDisk::~LocalDisk() = default;

int32_t LocalDisk::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    ReplaceImage(nullptr);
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

int32_t LocalDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                     IJobWindow* window)
{
    ReplaceImage(nullptr);
    while (PathExists(path)) {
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
