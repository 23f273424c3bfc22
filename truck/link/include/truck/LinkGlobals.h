// Process-wide link values of the truck service program and the two hooks
// through which the link code reaches the user (message boxes) and the clock
// (fixed waits). The shell sets the values from its menus and settings; tests
// replace the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "truck/DeviceContract.h"

class CComm;
class CErgIf;

// The chosen port ("COM3"), empty when none: the program's g_CommPort
// (truck/tables/globals.h), so that the menu's choice and the link share it.
extern std::string& g_commPortName;
extern bool g_usbAdapterPort; // the chosen port is the USB adapter
extern bool g_commDsrWait; // wait while DSR is on before single-byte I/O
extern int g_commType; // what the link talks to: a CommType value
extern std::uint8_t g_usbTarget; // device number of the long USB frames
extern int g_flashSize; // S12 flash size class in KB: 128, 256 or 512
extern CComm* g_pComm;
extern CErgIf* g_pErgIf;

// The values of g_commType, set by the vehicle manager's connect (legacy or
// S12) and by the dialog of a module behind the USB adapter (its own type).
namespace CommType {
constexpr int kNone = 0; // no link yet: each menu command starts here
constexpr int kLegacyVm = 1; // the legacy vehicle manager
constexpr int kS12Vm = 2; // the S12 vehicle manager
// A module through the USB adapter, short frames (7-byte commands, 9-byte
// acknowledges) and S-record images: APM, BSM, PELVANE.
constexpr int kModule = 3;
// A module through the USB adapter, long frames (8-byte commands, 10-byte
// acknowledges) and images in flash blocks or ".bin" files: MOSKIN, UPM.
constexpr int kLongFrameModule = 4;
} // namespace CommType

// Puts the link back to that of a truck not yet connected, as each menu
// command starts: no link type (the vehicle manager's connect finds the
// legacy or the S12 type; the USB adapter path follows the chosen port
// alone) and device number 0.
// A dialog of a module behind the USB adapter sets its own type after this;
// nothing that an earlier dialog set carries over into another connect.
void ResetLinkType();

// Message box styles and answers of the link code.
enum : unsigned {
    LINK_MB_OK = 0x00,
    LINK_MB_OKCANCEL = 0x01,
    LINK_MB_ICONSTOP = 0x10,
};
enum : int { LINK_IDOK = 1, LINK_IDCANCEL = 2 };

// Shows a modal message and returns the button chosen. Without a handler the
// text goes to standard error and the answer is OK.
int LinkMessageBox(const std::string& text, unsigned style = LINK_MB_OK);
using LinkMessageHandler = std::function<int(const std::string& text, unsigned style)>;
void SetLinkMessageHandler(LinkMessageHandler handler);

// The fixed waits of the link protocols. Without a handler: Sleep.
void LinkSleep(unsigned ms);
using LinkSleepHandler = std::function<void(unsigned ms)>;
void SetLinkSleepHandler(LinkSleepHandler handler);

// Runs a link operation that may wait long on a silent line (a connection
// attempt), so that the program's windows stay painted and answer while it
// waits; returns when it is done, and what it throws comes out here.
// Without a handler it runs at once on the caller's thread.
void LinkRunBusy(const std::function<void()>& work);
using LinkBusyHandler = std::function<void(const std::function<void()>& work)>;
void SetLinkBusyHandler(LinkBusyHandler handler);

// The main window's status-bar text ("Connected, baud = 57600"). Without a
// handler it is dropped.
void LinkSetStatusText(const std::string& text);
void SetLinkStatusTextHandler(std::function<void(const std::string&)> handler);
// "Connecting..." while a connection attempt and its reads run; the main
// window's idle text again (an empty status text) when they end, however
// they end.
struct LinkConnectingStatus {
    LinkConnectingStatus() { LinkSetStatusText("Connecting..."); }
    ~LinkConnectingStatus() { LinkSetStatusText(""); }
    LinkConnectingStatus(const LinkConnectingStatus&) = delete;
    LinkConnectingStatus& operator=(const LinkConnectingStatus&) = delete;
};

// The shared progress window of long link operations (caption, status line,
// range, position). Without one set, nothing is shown.
class LinkProgress {
public:
    virtual ~LinkProgress() = default;
    virtual void Open(const std::string& caption, const std::string& status) { }
    virtual void SetStatus(const std::string& status) { }
    virtual void SetRange(int low, int high) { }
    virtual void SetPos(int position) { }
    virtual void Close() { }
};
LinkProgress& CurrentLinkProgress();
void SetLinkProgress(LinkProgress* progress);
