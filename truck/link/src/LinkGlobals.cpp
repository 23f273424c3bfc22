#include "truck/LinkGlobals.h"

#include <cstdio>
#include <utility>

#include <windows.h>

#include <truck/tables/globals.h>

// A reference, not a copy: a write through either name is seen through both.
std::string& g_commPortName = g_CommPort;
bool g_usbAdapterPort = false;
bool g_commDsrWait = false;
int g_commType = CommType::kNone;
std::uint8_t g_usbTarget = 0;
int g_flashSize = 256;
CComm* g_pComm = nullptr;
CErgIf* g_pErgIf = nullptr;

void ResetLinkType()
{
    g_commType = CommType::kNone;
    g_usbTarget = 0;
}

namespace {
LinkMessageHandler& messageHandler()
{
    static LinkMessageHandler h;
    return h;
}
LinkSleepHandler& sleepHandler()
{
    static LinkSleepHandler h;
    return h;
}
} // namespace

int LinkMessageBox(const std::string& text, unsigned style)
{
    if (messageHandler())
        return messageHandler()(text, style);
    // With no handler the style is dropped and the answer is OK, so a caller that asks a question
    // goes on as if confirmed.
    std::fprintf(stderr, "%s\n", text.c_str());
    return LINK_IDOK;
}

void SetLinkMessageHandler(LinkMessageHandler handler) { messageHandler() = std::move(handler); }

void LinkSleep(unsigned ms)
{
    if (sleepHandler())
        sleepHandler()(ms);
    else
        Sleep(ms);
}

void SetLinkSleepHandler(LinkSleepHandler handler) { sleepHandler() = std::move(handler); }

namespace {
LinkBusyHandler& busyHandler()
{
    static LinkBusyHandler h;
    return h;
}
} // namespace

void LinkRunBusy(const std::function<void()>& work)
{
    if (busyHandler())
        busyHandler()(work);
    else
        work();
}

void SetLinkBusyHandler(LinkBusyHandler handler) { busyHandler() = std::move(handler); }

namespace {
std::function<void(const std::string&)>& statusHandler()
{
    static std::function<void(const std::string&)> h;
    return h;
}
} // namespace

void LinkSetStatusText(const std::string& text)
{
    if (statusHandler())
        statusHandler()(text);
}

void SetLinkStatusTextHandler(std::function<void(const std::string&)> handler) { statusHandler() = std::move(handler); }

namespace {
LinkProgress* s_progress = nullptr;
} // namespace

LinkProgress& CurrentLinkProgress()
{
    static LinkProgress none;
    return s_progress ? *s_progress : none;
}

// Only the pointer is kept, so the object must outlive its use; null brings back the default.
void SetLinkProgress(LinkProgress* progress) { s_progress = progress; }
