/*
 * Supplies the shared behaviour of disk endpoints: reads, writes and queries are passed to the
 * image held in m_image, with a failure or a neutral default when there is none. Derived endpoints
 * install that image through ReplaceImage, and the inherited calls then work on it. The file also
 * makes the next free output name and keeps the process-wide boot repair hooks, which are set once
 * by the program and looked up by endpoints.
 */
#include "dux/endpoints/IDisk.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <cwchar>

bool IsCancelSignalled(CancelEventHandle cancelEvent)
{
    return cancelEvent != nullptr && WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0;
}

// The callback keeps the bare window pointer, so the window must outlive every image creation that
// uses it.
ImageProgressCallback MakeProgressCallback(IJobWindow* window)
{
    return [window](int percent) {
        if (window != nullptr)
            window->PostProgress(percent);
    };
}

IDisk::~IDisk() = default;

// Takes ownership of image, which may be null but must not be the one already held, as that is
// deleted first.
void IDisk::ReplaceImage(IImageFile* image)
{
    m_image.reset();
    m_image.reset(image);
}

dux::Error IDisk::AttachFailure(IImageFile& image, int32_t status, const std::wstring& name)
{
    wchar_t text[1024] = {};
    std::wstring reason = L"the boot repair could not attach " + name;
    if (image.GetLastErrorText(text, uint32_t(std::size(text))) && text[0] != L'\0') {
        // Ends the text by force, so an image that fills the whole array cannot make the append
        // run past it.
        text[std::size(text) - 1] = L'\0';
        reason += std::wstring(L": ") + text;
    }
    return dux::Error(status, reason);
}

dux::Error IDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    // The image reports no shorter length, so delivered is the full count, even when the read
    // fails; the returned error has to be checked first.
    delivered = count;
    if (!m_image)
        return dux::Error(ImageStatus::ReadFailed, L"no image is open to read");
    return m_image->Read(buffer, firstSector, count, &allZero);
}

dux::Error IDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (!m_image)
        return dux::Error(ImageStatus::WriteFailed, L"no image is open to write");
    return m_image->Write(buffer, firstSector, count, allZero);
}

ImageFileType IDisk::GetImageType() { return m_image ? m_image->GetImageType() : IMAGE_TYPE_UNKNOWN; }

uint64_t IDisk::GetSectorCount() { return m_image ? m_image->GetCapacityInSectors() : 0; }

uint32_t IDisk::GetSectorSize() { return m_image ? m_image->GetSectorSize() : 512; }

void IDisk::Delete()
{
    if (m_image)
        m_image->Delete();
}

uint64_t IDisk::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    return m_image ? m_image->ZeroRunSectors(firstSector, limit) : 0;
}

bool IDisk::UnwrittenReadsZero() { return false; }

dux::Error IDisk::Flush() { return m_image ? m_image->Flush() : dux::Error(); }

dux::Error IDisk::ActivateMode() { return dux::Error(ImageStatus::NotSupported, {}); }

dux::Error IDisk::Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window)
{
    return dux::Error(ImageStatus::NotSupported, {});
}

// The image's block size, or 65536 without an image.
uint32_t IDisk::GetBufferSize() { return m_image ? m_image->GetBlockSize() : 65536; }

uint8_t IDisk::GetMode() { return m_mode; }

// Keeps the low byte alone: 256 becomes 0, which reads as unmarked.
void IDisk::SetMode(uint32_t value) { m_mode = uint8_t(value & 0xFF); }

// Splits the path into folder, name and extension and raises or adds the number in brackets. The
// path is written at the very end, so it is unchanged when false is returned.
bool IDisk::ChangeName(std::wstring& path)
{
    const std::string shown = dux_formats::WideToUtf8(path);
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) {
        report_error(LogLevel::Warning, -1, "WARNING: IDisk::ChangeName: Not found extension - %s", shown.c_str());
        return false;
    }
    // A backslash wins over a slash, and a space is the last resort. For C:\out\disk.vhdx the
    // parts are C:\out\, disk and .vhdx.
    size_t sep = path.rfind(L'\\');
    if (sep == std::wstring::npos)
        sep = path.rfind(L'/');
    if (sep == std::wstring::npos)
        sep = path.rfind(L' ');
    if (sep == std::wstring::npos) {
        report_error(LogLevel::Warning, -1, "WARNING: IDisk::ChangeName: Not found name - %s", shown.c_str());
        return false;
    }
    // A dot inside the folder part (a.b/disk) is not the file's extension.
    if (dot < sep) {
        report_error(LogLevel::Warning, -1, "WARNING: IDisk::ChangeName: Not found extension - %s", shown.c_str());
        return false;
    }
    const std::wstring folder = path.substr(0, sep + 1);
    const std::wstring name = path.substr(sep + 1, dot - sep - 1);
    const std::wstring extension = path.substr(dot);

    std::wstring newName;
    size_t open = name.rfind(L'(');
    if (!name.empty() && name.back() == L')' && open != std::wstring::npos) {
        // For disk(12), open is 4 and the size 8, which leaves the 2 characters between the
        // brackets.
        std::wstring digits = name.substr(open + 1, name.size() - open - 2);
        wchar_t* end = nullptr;
        // wcstoll sets errno on overflow but does not clear it, so an old value would spoil the
        // test below.
        errno = 0;
        long long number = std::wcstoll(digits.c_str(), &end, 10);
        bool whole = !digits.empty() && end != nullptr && *end == L'\0';
        // The whole text must be a number, so disk(1a) becomes disk(1a)(1). The upper limit keeps
        // number + 1 from overflowing.
        if (whole && errno == 0 && number != 0 && number < LLONG_MAX)
            newName = name.substr(0, open) + L"(" + std::to_wstring(number + 1) + L")";
    }
    if (newName.empty())
        newName = name + L"(1)";
    path = folder + newName + extension;
    return true;
}

namespace {
// The one set of hooks, built on first use. GetBootRepairHooks returns a reference to it, so a
// later SetBootRepairHooks also changes what earlier callers see.
BootRepairHooks& Hooks()
{
    static BootRepairHooks hooks;
    return hooks;
}
} // namespace

void SetBootRepairHooks(BootRepairHooks hooks) { Hooks() = std::move(hooks); }

const BootRepairHooks& GetBootRepairHooks() { return Hooks(); }
