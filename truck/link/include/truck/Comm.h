// CComm: the service program's serial port. Address and command bytes of the
// vehicle-manager link go with mark parity, data bytes with space parity; every
// port failure that is not reported by a result throws CComm::CommErr.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

// The port calls CComm makes, in their Win32 form. The default goes to the
// Win32 layer; a test puts an in-process port in its place.
class CommApi {
public:
    virtual ~CommApi() = default;
    virtual HANDLE Open(const std::string& device); // CreateFile for read and write, not shared
    virtual BOOL Close(HANDLE h) { return CloseHandle(h); }
    virtual BOOL GetState(HANDLE h, DCB* dcb) { return GetCommState(h, dcb); }
    virtual BOOL SetState(HANDLE h, DCB* dcb) { return SetCommState(h, dcb); }
    virtual BOOL GetTimeouts(HANDLE h, COMMTIMEOUTS* t) { return GetCommTimeouts(h, t); }
    virtual BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t) { return SetCommTimeouts(h, t); }
    virtual BOOL GetMask(HANDLE h, DWORD* mask) { return GetCommMask(h, mask); }
    virtual BOOL SetMask(HANDLE h, DWORD mask) { return SetCommMask(h, mask); }
    virtual BOOL Purge(HANDLE h, DWORD flags) { return PurgeComm(h, flags); }
    virtual BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) { return ClearCommError(h, errors, stat); }
    virtual BOOL Escape(HANDLE h, DWORD function) { return EscapeCommFunction(h, function); }
    virtual BOOL ModemStatus(HANDLE h, DWORD* status) { return GetCommModemStatus(h, status); }
    virtual BOOL Read(HANDLE h, void* buffer, DWORD count, DWORD* done)
    {
        return ReadFile(h, buffer, count, done, nullptr);
    }
    virtual BOOL Write(HANDLE h, const void* buffer, DWORD count, DWORD* done)
    {
        return WriteFile(h, buffer, count, done, nullptr);
    }
};

class CComm {
public:
    class CommErr { };

    enum : std::uint8_t { PARITY_NONE = NOPARITY, PARITY_MARK = MARKPARITY, PARITY_SPACE = SPACEPARITY };

    CComm();
    virtual ~CComm();

    bool Open();
    bool OpenForReset();
    bool Close();
    bool SetBaudRate(std::uint32_t rate);
    void SetParity(std::uint8_t code);
    bool SetTimeouts(bool fast);
    void SetDefaultDcb();
    bool Purge(std::uint32_t flags);
    bool ReadByte(std::uint8_t* out, bool throwOnError = true);
    bool WriteByte(std::uint8_t value, bool throwOnError = true);
    int Read(void* buffer, int count, bool throwOnError = true);
    bool Write(const void* buffer, int count, bool throwOnError = true);
    bool SetBreak();
    bool ClearBreak();
    bool SetRts();
    bool ClearRts();
    void EnableRts();
    void DisableRts();
    [[noreturn]] void RaiseError();

    // Clears the port's error state (the callers' "clear port errors").
    void ClearErrors();

    static bool IsOpen() { return s_open; }

    // Process-wide: the port calls of every CComm. Null restores the Win32 calls.
    static void SetApi(CommApi* api);

    const COMMTIMEOUTS& WorkingTimeouts() const { return m_timeouts; }

private:
    bool OpenPort(bool forReset);
    bool WaitDsrOff(DWORD limitMs);
    bool Escape(DWORD function);

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS m_timeouts{};
    COMMTIMEOUTS m_timeoutsAtOpen{};
    bool m_lastResult = false;
    DWORD m_maskAtOpen = 0;
    DCB m_dcbAtOpen{};
    DCB m_dcb{};
    DWORD m_errors = 0;
    COMSTAT m_stat{};

    static bool s_open;
};
