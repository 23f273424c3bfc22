#include "dux/endpoints/IDisk.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <vector>

bool IsCancelSignalled(CancelEventHandle cancelEvent)
{
    return cancelEvent != nullptr && WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0;
}

ImageProgressCallback MakeProgressCallback(IJobWindow* window)
{
    return [window](int percent) {
        if (window != nullptr)
            window->PostProgress(percent);
    };
}

IDisk::~IDisk() = default;

void IDisk::ReplaceImage(IImageFile* image)
{
    m_failure = {};
    m_image.reset();
    m_image.reset(image);
}

int32_t IDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    delivered = count;
    if (!m_image)
        return ImageStatus::ReadFailed;
    return Fail(m_image->Read(buffer, firstSector, count, &allZero));
}

int32_t IDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (!m_image)
        return ImageStatus::WriteFailed;
    return Fail(m_image->Write(buffer, firstSector, count, allZero));
}

bool IDisk::GetErrorText(std::wstring& text)
{
    if (!m_image)
        return false;
    std::vector<wchar_t> buffer(1024, L'\0');
    if (m_image->GetLastErrorText(buffer.data(), uint32_t(buffer.size()))) {
        buffer.back() = L'\0';
        text = buffer.data();
    }
    return !text.empty();
}

dux::Error IDisk::LastError(int32_t status)
{
    if (status == 0)
        return {};
    if (m_failure.Code() == status)
        return m_failure;
    std::wstring text;
    GetErrorText(text);
    return dux::Error(status, text);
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

int32_t IDisk::Flush() { return m_image ? Fail(m_image->Flush()) : ImageStatus::Success; }

int32_t IDisk::ActivateMode() { return ImageStatus::NotSupported; }

int32_t IDisk::Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window)
{
    return ImageStatus::NotSupported;
}

uint32_t IDisk::GetBufferSize() { return m_image ? m_image->GetBlockSize() : 65536; }

uint8_t IDisk::GetMode() { return m_mode; }

void IDisk::SetMode(uint32_t value) { m_mode = uint8_t(value & 0xFF); }

bool IDisk::ChangeName(std::wstring& path)
{
    const std::string shown = dux_formats::WideToUtf8(path);
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) {
        report_error(LogLevel::Warning, -1, "WARNING: IDisk::ChangeName: Not found extension - %s", shown.c_str());
        return false;
    }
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
        std::wstring digits = name.substr(open + 1, name.size() - open - 2);
        wchar_t* end = nullptr;
        errno = 0;
        long long number = std::wcstoll(digits.c_str(), &end, 10);
        bool whole = !digits.empty() && end != nullptr && *end == L'\0';
        if (whole && errno == 0 && number != 0 && number < LLONG_MAX)
            newName = name.substr(0, open) + L"(" + std::to_wstring(number + 1) + L")";
    }
    if (newName.empty())
        newName = name + L"(1)";
    path = folder + newName + extension;
    return true;
}

namespace {
BootRepairHooks& Hooks()
{
    static BootRepairHooks hooks;
    return hooks;
}
} // namespace

void SetBootRepairHooks(BootRepairHooks hooks) { Hooks() = std::move(hooks); }

const BootRepairHooks& GetBootRepairHooks() { return Hooks(); }
