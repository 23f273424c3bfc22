/*
 * Puts failures into words, in two stages. When a fault is found, SystemError and Within join
 * context and system words into the reason an Error carries. When it is shown or logged,
 * ShownReason and LogText use that reason and turn to StatusReason only where it is empty.
 */
#include "dux/texts/Error.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <cstring>

namespace dux {

Error Error::Within(const std::wstring& context) const
{
    if (!Failed())
        return {};
    // A failure with no reason takes the context alone, without a trailing colon. Nested calls put
    // the outermost context first: Within(L"b") and then Within(L"a") on the reason "c" give "a:
    // b: c".
    return Error(m_code, m_reason.empty() ? context : context + L": " + m_reason);
}

std::wstring SystemReason(int errnoValue)
{
    char buffer[256];
    // The GNU form returns its text, which may or may not be the buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    return dux_formats::Utf8ToWide(text ? text : "unknown system error " + std::to_string(errnoValue));
}

Error SystemError(int32_t code, const std::wstring& what, int errnoValue)
{
    return Error(code, what + L": " + SystemReason(errnoValue));
}

std::wstring StatusReason(int32_t code)
{
    // The image status codes, as the image layer uses them.
    switch (code) {
    case 0: return L"no failure";
    case 1: return L"the image could not be created (status 1)";
    case 2: return L"the image could not be opened (status 2)";
    case 3: return L"a read failed (status 3)";
    case 4: return L"a write failed (status 4)";
    case 5: return L"a file could not be positioned, read or written (status 5)";
    case 6: return L"the file exists, or was not found (status 6)";
    case 7: return L"an argument is not valid (status 7)";
    case 9: return L"the image is not open (status 9)";
    case 10: return L"a position or size is not aligned (status 10)";
    case 11: return L"the file is not in the image's format (status 11)";
    case 12: return L"a descriptor is missing (status 12)";
    case 13: return L"the name or format is not valid (status 13)";
    case 16: return L"compressed data could not be expanded (status 16)";
    case 17: return L"memory ran short (status 17)";
    case 18: return L"the image could not be attached (status 18)";
    case 19: return L"the operation is not supported (status 19)";
    case 23: return L"a buffer is too small (status 23)";
    case 24: return L"the image cannot be opened again (status 24)";
    case 25: return L"no image type has this name (status 25)";
    // Codes without a case keep their number, so -1 reads "status -1".
    default: return L"status " + std::to_wstring(code);
    }
}

std::wstring ShownReason(const Error& error)
{
    if (!error.Failed())
        return {};
    return nbl_logger::EscapeControls(error.Reason().empty() ? StatusReason(error.Code()) : error.Reason());
}

std::wstring ShowError(const std::wstring& message, const Error& error)
{
    const std::wstring reason = L" " + ShownReason(error) + L"\n";
    // With the message "Copy failed" and a reasonless code 4 this gives "Copy failed", a line end,
    // then " a write failed (status 4)" and a line end.
    return message.empty() ? reason : message + L"\n" + reason;
}

std::string LogText(const std::wstring& message, const Error& error)
{
    // Failed() is not asked here, so code 0 without a reason is logged as "no failure", where
    // ShownReason gives an empty text.
    const std::wstring reason = error.Reason().empty() ? StatusReason(error.Code()) : error.Reason();
    return dux_formats::WideToUtf8(message.empty() ? reason : message + L": " + reason);
}

} // namespace dux
