// The message table of the module "wininet" (libwininet.so): the texts of the
// WinINet error codes, read through FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE)
// (the message-table export of the WMI stand-in's messages, wmi/messages.h).
#include <cstddef>
#include <cstdint>

namespace {

// The text points at a string literal, so it lives as long as the module and needs no release.
struct Entry {
    std::uint32_t code;
    const char* text;
};

// WmiMessageText walks this from the top, so the order matters only if a code appears twice. Code
// 12157 is the channel error that FromWinHttp in wininet.cpp puts in place of WinHTTP's TLS
// failure.
const Entry kMessages[] = {
    {12001, "No more handles could be generated at this time."},
    {12002, "The operation timed out."},
    {12004, "An internal error occurred."},
    {12005, "The URL is invalid."},
    {12006, "The URL does not use a recognized protocol."},
    {12007, "The server name or address could not be resolved."},
    {12016, "The requested operation is invalid."},
    {12017, "The operation was canceled."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The operation could not be completed because the handle supplied is not in the correct state."},
    {12029, "A connection with the server could not be established."},
    {12030, "The connection with the server was terminated abnormally."},
    {12031, "The connection with the server was reset."},
    {12038, "The host name in the certificate is invalid or does not match."},
    {12045, "The certificate authority is invalid or incorrect."},
    {12150, "The requested header could not be located."},
    {12152, "The server returned an invalid or unrecognized response."},
    {12157, "An error occurred in the secure channel support."},
};

} // namespace

// C linkage keeps the name unmangled, and the visibility attribute exports it even from a build
// that hides symbols by default. A code without an entry gives null, which the caller has to
// handle.
extern "C" __attribute__((visibility("default"))) const char* WmiMessageText(std::uint32_t code)
{
    for (const Entry& e : kMessages)
        if (e.code == code)
            return e.text;
    return nullptr;
}
