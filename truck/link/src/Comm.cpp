/*
 * Drives a Windows serial port: opening it, setting up the line, moving bytes and working the
 * control lines. OpenPort saves the port's settings and lays its own over them, and Close writes
 * the saved line settings back. Port calls go through a CommApi object that SetApi can replace.
 * Whether a port is open is a static flag shared by the CComm objects, while the handle belongs to
 * one object. A failed call can end in RaiseError, which throws CommErr; several methods let the
 * caller choose a plain failure value instead.
 */
#include "truck/Comm.h"

#include "truck/LinkGlobals.h"

namespace {

CommApi& defaultApi()
{
    static CommApi api;
    return api;
}
CommApi* s_api = nullptr;
// Passing null to SetApi brings the default object back. A replacement is not owned here and must
// outlive its use.
CommApi& api() { return s_api ? *s_api : defaultApi(); }

const DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

const char kSelectPort[] = "\nSelect a communications port from the Main Menu Communications menu.";

bool moduleThroughAdapter() { return g_commType == CommType::kModule || g_commType == CommType::kLongFrameModule; }

} // namespace

HANDLE CommApi::Open(const std::string& device)
{
    // The share mode of 0 makes the port exclusive, which is why a second program gets the
    // access-denied error that OpenPort explains. Without the overlapped flag, reads and writes
    // block until done or timed out.
    return CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool CComm::s_open = false;

void CComm::SetApi(CommApi* a) { s_api = a; }

CComm::CComm() { SetDefaultDcb(); }

CComm::~CComm()
{
    // A destructor cannot pass the link error on: the port is given up either way.
    try {
        if (s_open)
            Close();
    } catch (const CommErr&) { }
}

// Changes the copy in memory; nothing reaches the port until SetState is called.
void CComm::SetDefaultDcb()
{
    m_dcb.DCBlength = 28;
    m_dcb.BaudRate = CBR_115200;
    m_dcb.fBinary = 1;
    m_dcb.fParity = 0;
    m_dcb.fOutxCtsFlow = 0;
    m_dcb.fOutxDsrFlow = 0;
    m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
    m_dcb.fDsrSensitivity = 0;
    m_dcb.fTXContinueOnXoff = 0;
    m_dcb.fOutX = 0;
    m_dcb.fInX = 0;
    m_dcb.fErrorChar = 0;
    m_dcb.fNull = 0;
    m_dcb.fRtsControl = RTS_CONTROL_DISABLE;
    m_dcb.fAbortOnError = 0;
    m_dcb.XonLim = 128;
    m_dcb.XoffLim = 128;
    m_dcb.ByteSize = 8;
    // Space parity sends a ninth bit of 0, the mark of a data byte; command bytes go out with mark
    // parity.
    m_dcb.Parity = SPACEPARITY;
    m_dcb.StopBits = ONESTOPBIT;
    m_dcb.XonChar = 0x11;
    m_dcb.XoffChar = 0x13;
    m_dcb.ErrorChar = 0;
    m_dcb.EofChar = 0;
    m_dcb.EvtChar = 0;
}

bool CComm::Open() { return OpenPort(false); }

bool CComm::OpenForReset() { return OpenPort(true); }

bool CComm::OpenPort(bool forReset)
{
    if (g_commPortName.empty()) {
        LinkMessageBox(kSelectPort, LINK_MB_ICONSTOP);
        return false;
    }
    if (s_open)
        Close();
    if (forReset && g_usbAdapterPort) {
        LinkMessageBox("Please select the comm port using DB9 Serial cable for reset.", LINK_MB_OK);
        return false;
    }

    const std::string name = g_commPortName;
    // The device prefix is needed for port numbers of 10 and above.
    m_hPort = api().Open("\\\\.\\" + name);
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            LinkMessageBox("Access denied for " + name +
                               "\n\nThe port may be in use by another application\n\n"
                               "Close any application using the port or\n"
                               "Select a different port from the Communications menu.",
                           LINK_MB_ICONSTOP);
        else
            LinkMessageBox(kSelectPort, LINK_MB_ICONSTOP);
        // With the name cleared, the next open asks for a port instead of trying this one again.
        g_commPortName.clear();
        return false;
    }

    s_open = true;
    bool ok = api().GetState(m_hPort, &m_dcbAtOpen);
    // Starting from the driver's settings keeps the fields that SetDefaultDcb does not name.
    m_dcb = m_dcbAtOpen;
    SetDefaultDcb();
    // The call stands before "&& ok" so that each step runs even after an earlier one failed.
    ok = api().GetMask(m_hPort, &m_maskAtOpen) && ok;
    ok = SetTimeouts(g_usbAdapterPort) && ok;

    m_dcb.Parity = (forReset || g_usbAdapterPort || moduleThroughAdapter()) ? NOPARITY : SPACEPARITY;
    ok = api().SetState(m_hPort, &m_dcb) && ok;
    ok = api().SetMask(m_hPort, 0) && ok;
    m_lastResult = ok;
    if (!ok) {
        LinkMessageBox("Unable to SetUp Communications Port " + name, LINK_MB_ICONSTOP);
        return false;
    }

    if (!forReset && g_usbAdapterPort) {
        SetBaudRate(CBR_115200);
        SetParity(PARITY_NONE);
        Purge(kPurgeAll);
        LinkSleep(100);
    }
    return true;
}

// Closing a port that is not open counts as success, so callers need not check first.
bool CComm::Close()
{
    if (!s_open || m_hPort == INVALID_HANDLE_VALUE)
        return true;
    if (!g_usbAdapterPort)
        api().Escape(m_hPort, CLRBREAK);
    s_open = false;
    api().SetState(m_hPort, &m_dcbAtOpen);
    HANDLE h = m_hPort;
    m_hPort = INVALID_HANDLE_VALUE;
    if (!api().Close(h)) {
        // The handle is put back so that RaiseError can still purge the port before it throws.
        m_hPort = h;
        RaiseError();
    }
    return true;
}

// Windows allows multiplier times bytes plus constant: a one-byte read gets 1 + 1000 = 1001 ms
// normally, 2 ms when fast and 501 ms through a module.
bool CComm::SetTimeouts(bool fast)
{
    COMMTIMEOUTS t{};
    api().GetTimeouts(m_hPort, &m_timeoutsAtOpen);
    t = m_timeoutsAtOpen;
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 1;
    t.ReadTotalTimeoutConstant = fast ? 100 : 1000;
    t.WriteTotalTimeoutMultiplier = 10;
    t.WriteTotalTimeoutConstant = 100;
    if (fast) {
        t.ReadTotalTimeoutMultiplier = 1;
        t.ReadTotalTimeoutConstant = 1;
        t.WriteTotalTimeoutMultiplier = 1;
        t.WriteTotalTimeoutConstant = 1;
    }
    // Placed last because these values replace both the normal and the fast ones.
    if (moduleThroughAdapter()) {
        t.ReadTotalTimeoutConstant = 500;
        t.ReadTotalTimeoutMultiplier = 1;
        t.WriteTotalTimeoutConstant = 10;
        t.WriteTotalTimeoutMultiplier = 1;
    }
    m_timeouts = t;
    return api().SetTimeouts(m_hPort, &m_timeouts) != FALSE;
}

// Does not return, and the callers rely on that: the code after a failed call would otherwise go
// on with bad data. Bytes that come in during the pause are purged too.
void CComm::RaiseError()
{
    LinkSleep(100);
    if (m_hPort != INVALID_HANDLE_VALUE) {
        api().Purge(m_hPort, kPurgeAll);
        api().ClearError(m_hPort, &m_errors, &m_stat);
    }
    throw CommErr{};
}

void CComm::ClearErrors()
{
    if (m_hPort != INVALID_HANDLE_VALUE)
        api().ClearError(m_hPort, &m_errors, &m_stat);
}

bool CComm::Purge(std::uint32_t flags)
{
    if (!api().Purge(m_hPort, flags))
        RaiseError();
    return true;
}

bool CComm::SetBaudRate(std::uint32_t rate)
{
    if (!api().GetState(m_hPort, &m_dcb))
        RaiseError();
    m_dcb.BaudRate = rate;
    if (!api().SetState(m_hPort, &m_dcb))
        RaiseError();
    // Bytes still in the buffers belong to the old rate.
    return Purge(kPurgeAll);
}

// Writes the settings in m_dcb without reading them back first, so m_dcb must already hold the
// current rate and flags.
void CComm::SetParity(std::uint8_t code)
{
    m_dcb.Parity = code;
    if (!api().SetState(m_hPort, &m_dcb))
        RaiseError();
}

// True means the transfer may go ahead, either because DSR is off or because the wait is switched
// off. A failed status call and a passed limit both give false.
bool CComm::WaitDsrOff(DWORD limitMs)
{
    if (!g_commDsrWait)
        return true;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD status = 0;
        if (!api().ModemStatus(m_hPort, &status))
            return false;
        if (!(status & MS_DSR_ON))
            return true;
        if (GetTickCount64() - start >= limitMs)
            return false;
        LinkSleep(1);
    }
}

bool CComm::ReadByte(std::uint8_t* out, bool throwOnError)
{
    bool ok = WaitDsrOff(10000);
    if (ok) {
        DWORD got = 0;
        // A read that times out succeeds with a count of 0, so the count has to be checked as
        // well.
        ok = api().Read(m_hPort, out, 1, &got) && got == 1;
    }
    m_lastResult = ok;
    if (!ok && throwOnError)
        RaiseError();
    return ok;
}

bool CComm::WriteByte(std::uint8_t value, bool throwOnError)
{
    bool ok = WaitDsrOff(1000);
    if (ok) {
        DWORD put = 0;
        ok = api().Write(m_hPort, &value, 1, &put) && put == 1;
    }
    if (!ok && throwOnError)
        RaiseError();
    return ok;
}

// Returns how many bytes came before the line fell silent, which may be fewer than asked: 200 of
// 250 gives 200. A closed port or a failed call gives -1. The timeout starts afresh for each
// piece.
int CComm::Read(void* buffer, int count, bool throwOnError)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    int total = 0;
    while (total < count) {
        if (!s_open)
            return -1;
        DWORD got = 0;
        if (!api().Read(m_hPort, p + total, DWORD(count - total), &got)) {
            if (throwOnError)
                RaiseError();
            return -1;
        }
        if (got == 0)
            break;
        total += int(got);
    }
    return total;
}

bool CComm::Write(const void* buffer, int count, bool throwOnError)
{
    auto* p = static_cast<const std::uint8_t*>(buffer);
    int done = 0;
    while (done < count) {
        if (!s_open)
            return false;
        DWORD put = 0;
        // A write of 0 bytes is a failure here, whereas Read takes 0 as the end; without this the
        // loop could run forever.
        if (!api().Write(m_hPort, p + done, DWORD(count - done), &put) || put == 0) {
            if (throwOnError)
                RaiseError();
            return false;
        }
        done += int(put);
    }
    return true;
}

bool CComm::Escape(DWORD function)
{
    if (!api().Escape(m_hPort, function))
        RaiseError();
    return true;
}

// The adapter has no break condition.
bool CComm::SetBreak() { return !s_open || g_usbAdapterPort || Escape(SETBREAK); }

// Does nothing and reports success when the port is closed or the adapter is used.
bool CComm::ClearBreak() { return !s_open || g_usbAdapterPort || Escape(CLRBREAK); }

// Moves the line directly; EnableRts and DisableRts change the port's RTS setting instead.
bool CComm::SetRts() { return Escape(SETRTS); }

bool CComm::ClearRts() { return Escape(CLRRTS); }

void CComm::EnableRts()
{
    // Reads the current settings first so that the write back changes just the RTS mode.
    if (!api().GetState(m_hPort, &m_dcb))
        RaiseError();
    m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!api().SetState(m_hPort, &m_dcb))
        RaiseError();
}

void CComm::DisableRts()
{
    if (!s_open)
        return;
    if (!api().GetState(m_hPort, &m_dcb))
        RaiseError();
    m_dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!api().SetState(m_hPort, &m_dcb))
        RaiseError();
}
