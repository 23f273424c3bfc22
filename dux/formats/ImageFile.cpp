/*
 * Supplies the reasons behind image status codes: Fail stores a formatted text, LastError pairs a
 * status with what GetLastErrorText gives, and phrases come from one process-wide resolver under a
 * mutex.
 */
#include "dux/formats/ImageFile.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>

namespace {
std::mutex g_phraseLock;
PhraseResolver g_phraseResolver;
} // namespace

void SetPhraseResolver(PhraseResolver resolver)
{
    std::lock_guard<std::mutex> lock(g_phraseLock);
    g_phraseResolver = std::move(resolver);
}

std::wstring GetPhraseText(const char* phraseId)
{
    PhraseResolver resolver;
    {
        std::lock_guard<std::mutex> lock(g_phraseLock);
        // Copied so that the resolver runs after the lock is released and may itself call these
        // functions without deadlock.
        resolver = g_phraseResolver;
    }
    return resolver ? resolver(phraseId) : std::wstring();
}

IImageFile::~IImageFile() = default;

dux::Error IImageFile::LastError(int32_t status)
{
    if (status == 0)
        return {};
    wchar_t buffer[1024] = {};
    // Without a text the error keeps its status and has an empty reason.
    if (!GetLastErrorText(buffer, 1024))
        buffer[0] = L'\0';
    buffer[1023] = L'\0';
    return dux::Error(status, buffer);
}

bool CopyErrorTextWhole(const std::wstring& text, wchar_t* buffer, uint32_t capacity)
{
    // The extra one is the NUL: capacity 1024 takes 1023 characters and refuses 1024 instead of
    // cutting them.
    if (text.empty() || buffer == nullptr || text.size() + 1 > capacity)
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return true;
}

int32_t ImageErrorText::Fail(int32_t status, const wchar_t* format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, 1024, format, args);
    va_end(args);
    m_errorText.assign(buffer, n < 0 ? std::wcslen(buffer) : size_t(n));
    return status;
}
