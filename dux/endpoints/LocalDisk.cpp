#include "dux/endpoints/LocalDisk.h"

#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

// A path is taken when anything is there, a dangling link included: creating
// over it would fail.
bool PathExists(const std::wstring& path)
{
    std::error_code ec;
    auto status = std::filesystem::symlink_status(dux_formats::WideToUtf8(path), ec);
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

// The outputs of this process still under their temporary names, for the
// stop signals: SIGINT, SIGTERM and SIGHUP remove them, say so on the error
// output and then end the process as the signal would have (or hand it to
// the handler the program had). Plain arrays and atomics only: the handler
// may run at any moment, in any thread.
struct PartialSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> published{false}; // the files have their final names too
    char files[3][PATH_MAX] = {};
    char folder[PATH_MAX] = {};
    char shown[PATH_MAX] = {};
};
PartialSlot g_partials[16];
std::mutex g_partialsLock; // between the threads that take and give slots

struct sigaction g_before[3];
constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void WriteAll(const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(2, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void OnStopSignal(int sig)
{
    const int saved = errno;
    for (PartialSlot& slot : g_partials) {
        if (!slot.used.load(std::memory_order_acquire))
            continue;
        for (const char* file : slot.files)
            if (file[0])
                unlink(file);
        rmdir(slot.folder);
        // A whole output keeps its final name; only its temporary one goes.
        if (!slot.published.load(std::memory_order_acquire)) {
            WriteAll("Stopped by a signal: the unfinished output ");
            WriteAll(slot.shown);
            WriteAll(" was not made; its partial file was removed.\n");
        }
        slot.used.store(false, std::memory_order_release);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (kStopSignals[i] != sig)
            continue;
        const struct sigaction& before = g_before[i];
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            // The program's own handler goes on as before.
            if (before.sa_flags & SA_SIGINFO)
                before.sa_sigaction(sig, nullptr, nullptr);
            else
                before.sa_handler(sig);
            errno = saved;
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

// Once per process; a signal the program ignores (nohup) stays ignored.
void InstallStopHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < 3; ++i) {
            struct sigaction now = {};
            sigaction(kStopSignals[i], nullptr, &g_before[i]);
            if (g_before[i].sa_handler == SIG_IGN)
                continue;
            now.sa_handler = OnStopSignal;
            sigemptyset(&now.sa_mask);
            now.sa_flags = SA_RESTART;
            sigaction(kStopSignals[i], &now, nullptr);
        }
    });
}

bool CopyPath(char* to, const std::string& from)
{
    if (from.size() >= PATH_MAX)
        return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

int TakeSlot(const std::vector<std::wstring>& files, const std::string& folder, const std::wstring& shown)
{
    InstallStopHandlers();
    std::lock_guard<std::mutex> lock(g_partialsLock);
    for (int i = 0; i < int(std::size(g_partials)); ++i) {
        PartialSlot& slot = g_partials[i];
        if (slot.used.load(std::memory_order_acquire))
            continue;
        std::memset(slot.files, 0, sizeof slot.files);
        for (size_t f = 0; f < files.size() && f < 3; ++f)
            CopyPath(slot.files[f], dux_formats::WideToUtf8(files[f]));
        CopyPath(slot.folder, folder);
        const std::string name = dux_formats::WideToUtf8(shown);
        if (!CopyPath(slot.shown, name))
            slot.shown[0] = 0;
        slot.published.store(false, std::memory_order_release);
        slot.used.store(true, std::memory_order_release);
        return i;
    }
    return -1; // more than the slots at once: those go without the signals' clean-up
}

void MarkPublished(int index)
{
    if (index >= 0)
        g_partials[index].published.store(true, std::memory_order_release);
}

void GiveSlot(int& index)
{
    if (index >= 0) {
        std::lock_guard<std::mutex> lock(g_partialsLock);
        g_partials[index].used.store(false, std::memory_order_release);
    }
    index = -1;
}

// The file's data and size on the disk before it takes its final name.
bool SyncFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

void SyncFolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::wstring FileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Folder(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : path.substr(0, slash);
}

} // namespace

LocalDisk::LocalDisk(CancelEventHandle cancelEvent) : m_cancelEvent(cancelEvent) { }

LocalDisk::~LocalDisk()
{
    // An output never made whole (no Flush, no Delete) goes with its endpoint.
    if (!m_partialFolder.empty()) {
        if (!m_published)
            ReplaceImage(nullptr);
        DropPartial();
    }
}

int32_t LocalDisk::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    std::wstring ext;
    if (!dux_formats::LowerExtension(path, &ext))
        ext.clear();
    const ImageFormat* format = FindImageFormatByExtension(ext);
    IImageFile* image = format ? format->open() : nullptr;
    if (image == nullptr) {
        std::string shown = ext.empty() ? std::string() : "." + dux_formats::WideToUtf8(ext);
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
                         dux_formats::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
        if (path == before) {
            report_error(LogLevel::Error, -1, "ERROR: LocalDisk::CreateOutputImage: Path not change - %s",
                         dux_formats::WideToUtf8(path).c_str());
            return ImageStatus::CreateFailed;
        }
    }

    // The output is written under a temporary name beside the final one, in
    // a folder of its own so that the files of one image (a flat VMDK's
    // extent) keep the names they refer to each other by; Flush gives them
    // their final names once the image is whole and on the disk. A copy that
    // stops half-way (a kill, a power cut) never leaves a half image under
    // the name the user asked for.
    DropPartial();
    m_errorText.clear();
    m_published = false;
    m_finalPath = path;
    std::wstring createAt = path;
    std::string folder =
        dux_formats::WideToUtf8(Folder(path)) + "/." + dux_formats::WideToUtf8(FileName(path)) + ".partial-XXXXXX";
    if (mkdtemp(folder.data())) {
        m_partialFolder = folder;
        createAt = dux_formats::Utf8ToWide(folder) + L"/" + FileName(path);
        std::vector<std::wstring> files = CompanionPaths(createAt, type);
        files.push_back(createAt);
        m_partialSlot = TakeSlot(files, folder, path);
    }
    // Without such a folder (a folder that takes no new entries) the
    // creation itself fails, with the format's own text.

    int32_t status = CreateImage(createAt, sectorCount, type, window);
    if (status == ImageStatus::Success) {
        m_createdPath = createAt;
        m_createdType = type;
    } else if (status != ImageStatus::NoImageClass && status != ImageStatus::FileExists) {
        // A failed creation (disk full, a file-size limit, a size the format
        // cannot hold) leaves nothing behind: the name was free before, so
        // whatever is there now is this creation's partial output, and the
        // next run would otherwise move on to another name. The image keeps
        // its error text for the caller.
        if (m_image)
            m_image->Delete();
        RemoveCreated(createAt, type);
    }
    if (status != ImageStatus::Success)
        DropPartial();
    return status;
}

void LocalDisk::DropPartial()
{
    GiveSlot(m_partialSlot);
    if (!m_partialFolder.empty()) {
        // Before the output is whole, its files go; after, only their
        // temporary names do.
        if (!m_published && !m_createdPath.empty()) {
            RemoveCreated(m_createdPath, m_createdType);
            m_createdPath.clear();
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_partialFolder, ignored);
        m_partialFolder.clear();
    }
}

int32_t LocalDisk::Flush()
{
    const int32_t status = IDisk::Flush();
    if (status != ImageStatus::Success || m_partialFolder.empty() || m_published || m_createdPath.empty())
        return status;
    // Whole: the data on the disk first, then the final names (the image's
    // own file last, so that its name never stands for an image without its
    // extent), then the folder's entries on the disk. A final name is a
    // second link to the file: the image keeps the name it was opened by
    // (an attach opens the file again by it) until the endpoint is done.
    std::vector<std::wstring> from = CompanionPaths(m_createdPath, m_createdType);
    std::vector<std::wstring> to = CompanionPaths(m_finalPath, m_createdType);
    from.push_back(m_createdPath);
    to.push_back(m_finalPath);
    std::vector<bool> moved; // renamed, where the file system has no links
    for (size_t i = 0; i < from.size(); ++i) {
        const std::string source = dux_formats::WideToUtf8(from[i]), target = dux_formats::WideToUtf8(to[i]);
        int error = 0;
        if (!SyncFile(source)) {
            error = errno;
            m_errorText = L"The output " + m_finalPath + L" could not be written to the disk: " +
                          dux_formats::Utf8ToWide(std::strerror(error)) + L".";
            report_error(LogLevel::Error, -1, "ERROR: LocalDisk::Flush: fsync %s - %d", source.c_str(), error);
        } else if (link(source.c_str(), target.c_str()) == 0) {
            moved.push_back(false);
            continue;
        } else if (errno != EEXIST &&
                   renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            moved.push_back(true);
            continue;
        } else {
            // Never over a file that took the name meanwhile.
            error = errno;
            m_errorText = L"The output could not be given its name " + to[i] + L": " +
                          dux_formats::Utf8ToWide(std::strerror(error)) + L".";
            report_error(LogLevel::Error, -1, "ERROR: LocalDisk::Flush: name %s - %d", target.c_str(), error);
        }
        // What took its name already gives it back, so that Delete finds it all.
        for (size_t j = 0; j < moved.size(); ++j) {
            const std::string named = dux_formats::WideToUtf8(to[j]);
            if (moved[j])
                rename(named.c_str(), dux_formats::WideToUtf8(from[j]).c_str());
            else
                unlink(named.c_str());
        }
        return ImageStatus::WriteFailed;
    }
    SyncFolder(dux_formats::WideToUtf8(Folder(m_finalPath)));
    MarkPublished(m_partialSlot);
    m_createdPath = m_finalPath;
    m_published = true;
    return ImageStatus::Success;
}

bool LocalDisk::GetErrorText(std::wstring& text)
{
    if (!m_errorText.empty()) {
        text = m_errorText;
        return true;
    }
    return IDisk::GetErrorText(text);
}

void LocalDisk::RemoveCreated(const std::wstring& path, ImageFileType type)
{
    dux_formats::DeletePath(path);
    for (const std::wstring& companion : CompanionPaths(path, type))
        dux_formats::DeletePath(companion);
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
    DropPartial();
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
