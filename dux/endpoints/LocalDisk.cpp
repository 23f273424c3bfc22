#include "dux/endpoints/LocalDisk.h"

#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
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

// A name is free only when the image and every file made with it are free;
// taken, when given, is the first of them that is there.
bool NameTaken(const std::wstring& path, ImageFileType type, std::wstring* taken = nullptr)
{
    std::vector<std::wstring> names = CompanionPaths(path, type);
    names.insert(names.begin(), path);
    for (const std::wstring& name : names)
        if (PathExists(name)) {
            if (taken)
                *taken = name;
            return true;
        }
    return false;
}

// What a path is when it is no file an image can be read from (a folder, a
// named pipe, a socket), in the words the image files use; empty otherwise.
std::wstring NotAFile(const std::wstring& path)
{
    struct stat st = {};
    if (stat(dux_formats::WideToUtf8(path).c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return path + L": it is a folder, not a regular file";
    if (S_ISFIFO(st.st_mode))
        return path + L": it is a named pipe, not a regular file";
    if (S_ISSOCK(st.st_mode))
        return path + L": it is a socket, not a regular file";
    return {};
}

// Why no image class opens the path: its extension, and the ones there are.
std::wstring UnknownExtension(const std::wstring& path, const std::wstring& extension)
{
    std::vector<std::wstring> known;
    for (const ImageFormat& row : ImageFormats())
        for (const wchar_t* candidate : row.extensions)
            if (std::find(known.begin(), known.end(), candidate) == known.end())
                known.push_back(candidate);
    std::wstring list;
    for (const std::wstring& candidate : known)
        list += (list.empty() ? L"." : L", .") + candidate;
    std::wstring text = extension.empty() ? L"The input " + path + L" has no extension"
                                          : L"The input " + path + L" ends in ." + extension;
    text += L", which names no image type (an input is chosen by its extension: " + list + L").";
    if (path.find(L'"') != std::wstring::npos)
        text += L" The quotes are part of the name: a job file's values are written without them.";
    return text;
}

// The outputs of this process still under their temporary names, for the
// stop signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE (the reader of the
// program's output went away, as `| head` does) remove them, say so on the
// error output and then end the process as the signal would have (or hand
// it to the handler the program had). Plain arrays and atomics only: the
// handler may run at any moment, in any thread.
struct PartialSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> published{false}; // the files have their final names too
    char files[4][PATH_MAX] = {};
    char folder[PATH_MAX] = {};
    char shown[PATH_MAX] = {};
    // While the files take their final names: the names given so far (the
    // one being given included), each with the device and inode of the file
    // it stands for, so that a stop removes only what this run named.
    std::atomic<int> naming{0};
    char finals[4][PATH_MAX] = {};
    dev_t finalDevices[4] = {};
    ino_t finalInodes[4] = {};
};
PartialSlot g_partials[16];
std::mutex g_partialsLock; // between the threads that take and give slots

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t kStopCount = std::size(kStopSignals);
struct sigaction g_before[kStopCount];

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
        // A whole output keeps its final name; only its temporary one goes.
        // An output stopped while its files took their names loses those
        // given so far: no part of it stays under a name of the user's.
        const bool published = slot.published.load(std::memory_order_acquire);
        if (!published) {
            const int named = slot.naming.load(std::memory_order_acquire);
            for (int k = 0; k < named && k < int(std::size(slot.finals)); ++k) {
                struct stat st;
                if (lstat(slot.finals[k], &st) == 0 && st.st_dev == slot.finalDevices[k] &&
                    st.st_ino == slot.finalInodes[k])
                    unlink(slot.finals[k]);
            }
        }
        for (const char* file : slot.files)
            if (file[0])
                unlink(file);
        rmdir(slot.folder);
        if (published) {
            WriteAll("Stopped by a signal: the output ");
            WriteAll(slot.shown);
            WriteAll(" was made whole before the stop.\n");
        } else {
            WriteAll("Stopped by a signal: the unfinished output ");
            WriteAll(slot.shown);
            WriteAll(" was not made; its partial file was removed.\n");
        }
        slot.used.store(false, std::memory_order_release);
    }
    nbl_logger::LogStopSignal(sig);
    for (size_t i = 0; i < kStopCount; ++i) {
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
        for (size_t i = 0; i < kStopCount; ++i) {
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
        for (size_t f = 0; f < files.size() && f < std::size(slot.files); ++f)
            CopyPath(slot.files[f], dux_formats::WideToUtf8(files[f]));
        CopyPath(slot.folder, folder);
        const std::string name = dux_formats::WideToUtf8(shown);
        if (!CopyPath(slot.shown, name))
            slot.shown[0] = 0;
        slot.published.store(false, std::memory_order_release);
        slot.naming.store(0, std::memory_order_release);
        slot.used.store(true, std::memory_order_release);
        return i;
    }
    return -1; // more than the slots at once: those go without the signals' clean-up
}

// The file at source is about to take the name target (the k-th name given):
// a stop from now on removes target where it is that file.
void MarkNaming(int index, int k, const std::string& source, const std::string& target)
{
    if (index < 0 || k >= int(std::size(g_partials[index].finals)))
        return;
    PartialSlot& slot = g_partials[index];
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !CopyPath(slot.finals[k], target))
        return;
    slot.finalDevices[k] = st.st_dev;
    slot.finalInodes[k] = st.st_ino;
    slot.naming.store(k + 1, std::memory_order_release);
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

// The hidden folder of an output being written is ".<name>.partial-XXXXXX"
// beside it, holding the image under its own name and the owner file: the
// output's name and the writer's process id, locked by the writer for as
// long as it runs. A long name is shortened in the folder's name (never cut
// inside a character) so that the folder's name fits the file system's limit.
constexpr char kPartialMark[] = ".partial-";
constexpr char kOwnerFile[] = ".owner";
constexpr size_t kUniqueChars = 6; // the folder's own part of its name

// kUniqueChars letters and digits, as mkdtemp picks them.
std::string UniqueChars()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[kUniqueChars] = {};
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        const uint64_t mixed = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(std::time(nullptr));
        for (size_t i = 0; i < kUniqueChars; ++i)
            random[i] = uint8_t(mixed >> (8 * i));
    }
    std::string text;
    for (uint8_t r : random)
        text += kChars[r % (sizeof kChars - 1)];
    return text;
}

std::string PartialPrefix(const std::string& folder, const std::string& name)
{
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t fits = limit > 0 ? size_t(limit) : size_t(NAME_MAX);
    const size_t fixed = 1 + std::strlen(kPartialMark) + kUniqueChars;
    size_t keep = std::min(name.size(), fits > fixed ? fits - fixed : 0);
    while (keep > 0 && keep < name.size() && (uint8_t(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + kPartialMark;
}

// The owner file of a new hidden folder, created and locked; -1 when it
// cannot be.
int TakeOwnerFile(const std::string& folder, const std::string& name)
{
    const int fd = open((folder + "/" + kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string text = name + "\n" + std::to_string(getpid()) + "\n";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a run of the output at path left behind when it could not clean up
// (SIGKILL, a power cut): hidden folders of this output's name and of this
// user whose owner file names the output and is held by no running
// process. Those are removed; a folder of that pattern that cannot be told
// for ours (no owner file, another name in it) is named in the log and kept,
// and one whose writer still runs is left alone.
void RemoveLeftovers(const std::wstring& path)
{
    const std::string folder = dux_formats::WideToUtf8(Folder(path)), name = dux_formats::WideToUtf8(FileName(path));
    const std::string prefix = PartialPrefix(folder, name);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> found;
    while (const dirent* entry = readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName.size() == prefix.size() + kUniqueChars && entryName.compare(0, prefix.size(), prefix) == 0)
            found.push_back(entryName);
    }
    const int at = dirfd(dir);
    for (const std::string& entryName : found) {
        struct stat st = {};
        if (fstatat(at, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const std::string leftover = folder + "/" + entryName;
        const int owner = open((leftover + "/" + kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (owner >= 0 && flock(owner, LOCK_EX | LOCK_NB) != 0) {
            close(owner); // its writer runs
            continue;
        }
        std::string text(512, '\0');
        const ssize_t n = owner >= 0 ? read(owner, text.data(), text.size()) : -1;
        text.resize(n > 0 ? size_t(n) : 0);
        const size_t line = text.find('\n');
        if (owner >= 0 && line != std::string::npos && text.compare(0, line, name) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(leftover, ignored);
            report_error(LogLevel::Info, -1,
                         "INFO: LocalDisk::CreateOutputImage: Removed %s, left by an unfinished run (process %s) "
                         "of the output %s.",
                         leftover.c_str(), text.substr(line + 1, text.find('\n', line + 1) - line - 1).c_str(),
                         dux_formats::WideToUtf8(path).c_str());
        } else {
            report_error(LogLevel::Warning, -1,
                         "WARNING: LocalDisk::CreateOutputImage: %s looks like an unfinished output of %s but "
                         "does not say it was made by this program for that name; it is kept.",
                         leftover.c_str(), dux_formats::WideToUtf8(path).c_str());
        }
        if (owner >= 0)
            close(owner);
    }
    closedir(dir);
}

// The boot repair's answer (0, or the system's error number it stopped at).
dux::Error RepairResult(int32_t status, const std::wstring& image)
{
    if (status == 0)
        return {};
    return dux::Error(status, L"the boot repair of " + image + L" stopped at error " + std::to_wstring(status));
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

dux::Error LocalDisk::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    std::wstring ext;
    if (!dux_formats::LowerExtension(path, &ext))
        ext.clear();
    const ImageFormat* format = FindImageFormatByExtension(ext);
    IImageFile* image = format ? format->open() : nullptr;
    if (image == nullptr)
        return dux::Error(ImageStatus::NoImageClass, UnknownExtension(path, ext));
    ReplaceImage(image);
    const dux::Error failure = image->Open(path.c_str());
    if (failure) {
        // The format's own reason first; then what the path is, where the
        // format does not say it (a folder, a pipe or a socket named .vhdx).
        const std::wstring kind = NotAFile(path);
        if (!kind.empty() && failure.Reason().find(L"not a regular file") == std::wstring::npos)
            return dux::Error(failure.Code(), failure.Reason().empty() ? kind : failure.Reason() + L" (" + kind + L")");
    }
    return failure;
}

dux::Error LocalDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                        IJobWindow* window)
{
    ReplaceImage(nullptr);
    m_createdPath.clear();
    const std::wstring requested = path;
    m_takenName.clear();
    for (std::wstring taken; NameTaken(path, type, &taken);) {
        if (m_takenName.empty())
            m_takenName = taken;
        std::wstring before = path;
        const bool changed = IDisk::ChangeName(path);
        if (!changed || path == before) {
            const bool folder = std::filesystem::is_directory(dux_formats::WideToUtf8(taken));
            return dux::Error(ImageStatus::CreateFailed,
                              L"The output name " + requested + L" is taken" + (folder ? L" by a folder" : L"") +
                                  L", and no free name can be made from it: it needs a file name with an "
                                  L"extension (name.vhdx gives name(1).vhdx).");
        }
    }

    // The output is written under a temporary name beside the final one, in
    // a folder of its own so that the files of one image (a flat VMDK's
    // extent) keep the names they refer to each other by; Flush gives them
    // their final names once the image is whole and on the disk. A copy that
    // stops half-way (a kill, a power cut) never leaves a half image under
    // the name the user asked for.
    // The image is never written under its final name: without a hidden
    // folder nothing is created.
    DropPartial();
    m_published = false;
    m_finalPath = path;
    RemoveLeftovers(requested);
    if (path != requested)
        RemoveLeftovers(path);
    const std::string parent = dux_formats::WideToUtf8(Folder(path)), name = dux_formats::WideToUtf8(FileName(path));
    // The clean-up slot names the folder and its files before the folder is
    // made, so that a stop at any moment after leaves nothing.
    std::string folder;
    std::wstring createAt;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        GiveSlot(m_partialSlot);
        folder = parent + "/" + PartialPrefix(parent, name) + UniqueChars();
        createAt = dux_formats::Utf8ToWide(folder) + L"/" + FileName(path);
        std::vector<std::wstring> files = CompanionPaths(createAt, type);
        files.push_back(createAt);
        files.push_back(dux_formats::Utf8ToWide(folder + "/" + kOwnerFile));
        m_partialSlot = TakeSlot(files, folder, path);
        made = mkdir(folder.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            break;
    }
    if (made)
        m_ownerFd = TakeOwnerFile(folder, name);
    if (m_ownerFd < 0) {
        const int error = errno;
        std::error_code ignored;
        if (made)
            std::filesystem::remove_all(folder, ignored);
        GiveSlot(m_partialSlot);
        return dux::SystemError(ImageStatus::CreateFailed,
                                L"The output " + path + L" cannot be written: its temporary folder in " +
                                    dux_formats::Utf8ToWide(parent) + L" could not be made",
                                error);
    }
    m_partialFolder = folder;

    const dux::Error failure = Shown(CreateImage(createAt, sectorCount, type, window));
    const int32_t status = failure.Code();
    if (status == ImageStatus::Success) {
        m_createdPath = createAt;
        m_createdType = type;
    } else if (status != ImageStatus::NoImageClass && status != ImageStatus::FileExists) {
        // A failed creation (disk full, a file-size limit, a size the format
        // cannot hold) leaves nothing behind: the name was free before, so
        // whatever is there now is this creation's partial output, and the
        // next run would otherwise move on to another name.
        if (m_image)
            m_image->Delete();
        RemoveCreated(createAt, type);
    }
    if (status != ImageStatus::Success)
        DropPartial();
    return failure;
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
    if (m_ownerFd >= 0) {
        close(m_ownerFd);
        m_ownerFd = -1;
    }
}

dux::Error LocalDisk::Flush()
{
    const dux::Error flushed = Shown(IDisk::Flush());
    if (flushed || m_partialFolder.empty() || m_published || m_createdPath.empty())
        return flushed;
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
        std::wstring reason;
        if (!SyncFile(source)) {
            reason = L"The output " + m_finalPath + L" could not be written to the disk: " +
                     dux_formats::Utf8ToWide(std::strerror(errno)) + L".";
        } else if (GiveName(int(i), source, target, &moved)) {
            continue;
        } else {
            // Never over a file that took the name meanwhile.
            reason = L"The output could not be given its name " + to[i] + L": " +
                     dux_formats::Utf8ToWide(std::strerror(errno)) + L".";
        }
        // What took its name already gives it back, so that Delete finds it all.
        for (size_t j = 0; j < moved.size(); ++j) {
            const std::string named = dux_formats::WideToUtf8(to[j]);
            if (moved[j])
                rename(named.c_str(), dux_formats::WideToUtf8(from[j]).c_str());
            else
                unlink(named.c_str());
        }
        return dux::Error(ImageStatus::WriteFailed, reason);
    }
    SyncFolder(dux_formats::WideToUtf8(Folder(m_finalPath)));
    MarkPublished(m_partialSlot);
    m_createdPath = m_finalPath;
    m_published = true;
    return {};
}

bool LocalDisk::GiveName(int k, const std::string& source, const std::string& target, std::vector<bool>* moved)
{
    MarkNaming(m_partialSlot, k, source, target);
    if (link(source.c_str(), target.c_str()) == 0) {
        moved->push_back(false);
        return true;
    }
    if (errno != EEXIST && renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        moved->push_back(true);
        return true;
    }
    return false;
}

dux::Error LocalDisk::Shown(const dux::Error& failure) const
{
    // The files of an unfinished output lie in its hidden folder under the
    // names they will have beside it.
    if (m_partialFolder.empty() || m_finalPath.empty() || !failure)
        return failure;
    const std::wstring hidden = dux_formats::Utf8ToWide(m_partialFolder) + L"/";
    const std::wstring beside = Folder(m_finalPath) + L"/";
    std::wstring reason = failure.Reason();
    for (size_t at = reason.find(hidden); at != std::wstring::npos; at = reason.find(hidden, at + beside.size()))
        reason.replace(at, hidden.size(), beside);
    return dux::Error(failure.Code(), reason);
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

dux::Error LocalDisk::CreateImage(const std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                  IJobWindow* window)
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
    return dux::Error(ImageStatus::NoImageClass,
                      L"No local image of type " + std::to_wstring(int(type)) + L" can be made (" + path + L")");
}

dux::Error LocalDisk::ToRepeat() { return dux::Error(ImageStatus::CannotReopen, L"a local image is not opened again"); }

dux::Error LocalDisk::ActivateMode()
{
    if (!m_image)
        return dux::Error(ImageStatus::NotOpen, L"the boot repair has no image: none was created");
    ImageFileType type = m_image->GetImageType();
    const BootRepairHooks& repair = GetBootRepairHooks();
    const ImageFormat* format = FindImageFormat(type);
    const std::wstring image = m_finalPath.empty() ? std::wstring(L"the image") : m_finalPath;
    // Raw and QCOW2 images are not repaired. A VDI has no way to its volumes
    // and answers as a type without a class.
    if (format == nullptr || format->family == ImageFamily::Vdi)
        return dux::Error(ImageStatus::NoImageClass, L"the boot repair cannot reach the volumes of " + image +
                                                         L" (image type " + std::to_wstring(int(type)) + L")");
    const dux::Error unsupported(ImageStatus::NotSupported, L"the boot repair does not work on " + image);
    if (format->family == ImageFamily::Raw || format->family == ImageFamily::Qcow2)
        return unsupported;
    if (format->family == ImageFamily::Vmdk) {
        if (!repair.ActivateRepairMode)
            return unsupported;
        return RepairResult(repair.ActivateRepairMode(m_image.get()), image);
    }
    // The VHD and VHDX images: attached, then repaired on the attached disk.
    auto* microsoft = format->mountable ? dynamic_cast<MicrosoftFile*>(m_image.get()) : nullptr;
    if (microsoft == nullptr)
        return unsupported;
    std::wstring physicalPath;
    if (int32_t status = microsoft->Mount(physicalPath); status != ImageStatus::Success)
        return AttachFailure(*m_image, status, image);
    if (!repair.ActivateRepairModeOnDisk)
        return unsupported;
    return RepairResult(repair.ActivateRepairModeOnDisk(physicalPath), image + L" (attached as " + physicalPath + L")");
}
