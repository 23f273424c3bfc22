#pragma once
// The in-process serial port behind CComm: the Win32 port calls land on a
// simulated port that records every byte with the parity and baud in force.
#include <string>
#include <vector>

#include <trucksim/mailbox.h>
#include <trucksim/port.h>
#include <trucksim/vm.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"

class FakeCommApi : public CommApi {
public:
    FakeCommApi()
    {
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = 9600; // the port's own settings before the program
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        port.configure(dcb.BaudRate, trucksim::Parity::None);
        CComm::SetApi(this);
    }
    ~FakeCommApi() override { CComm::SetApi(nullptr); }

    HANDLE Open(const std::string& device) override
    {
        devices.push_back(device);
        if (openError) {
            SetLastError(openError);
            return INVALID_HANDLE_VALUE;
        }
        open = true;
        return reinterpret_cast<HANDLE>(0x44);
    }
    BOOL Close(HANDLE) override
    {
        if (failClose)
            return FALSE;
        open = false;
        return TRUE;
    }
    BOOL GetState(HANDLE, DCB* d) override
    {
        *d = dcb;
        return TRUE;
    }
    BOOL SetState(HANDLE, DCB* d) override
    {
        if (failSetState)
            return FALSE;
        dcb = *d;
        port.configure(d->BaudRate, trucksim::Parity(d->Parity));
        return TRUE;
    }
    BOOL GetTimeouts(HANDLE, COMMTIMEOUTS* t) override
    {
        *t = timeouts;
        return TRUE;
    }
    BOOL SetTimeouts(HANDLE, COMMTIMEOUTS* t) override
    {
        timeouts = *t;
        return TRUE;
    }
    BOOL GetMask(HANDLE, DWORD* m) override
    {
        *m = 0;
        return TRUE;
    }
    BOOL SetMask(HANDLE, DWORD) override { return TRUE; }
    BOOL Purge(HANDLE, DWORD) override
    {
        ++purges;
        port.purge();
        return TRUE;
    }
    BOOL ClearError(HANDLE, DWORD* e, COMSTAT* s) override
    {
        *e = 0;
        *s = COMSTAT{};
        return TRUE;
    }
    BOOL Escape(HANDLE, DWORD f) override
    {
        if (f == SETRTS || f == CLRRTS)
            port.setRts(f == SETRTS);
        if (f == SETBREAK || f == CLRBREAK)
            port.setBreak(f == SETBREAK);
        return TRUE;
    }
    BOOL ModemStatus(HANDLE, DWORD* s) override
    {
        *s = dsrOn() ? MS_DSR_ON : 0;
        return TRUE;
    }
    BOOL Read(HANDLE, void* b, DWORD n, DWORD* done) override
    {
        *done = DWORD(port.read(static_cast<std::uint8_t*>(b), n));
        return TRUE;
    }
    BOOL Write(HANDLE, const void* b, DWORD n, DWORD* done) override
    {
        *done = 0;
        if (!port.write(static_cast<const std::uint8_t*>(b), n))
            return FALSE;
        *done = n;
        return TRUE;
    }

    std::function<bool()> dsrOn = [] { return false; };
    trucksim::FakePort port;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool open = false;
    bool failSetState = false;
    bool failClose = false;
    DWORD openError = 0;
    int purges = 0;
    std::vector<std::string> devices;
};

// Link globals and hooks back to their start for each test.
struct LinkState {
    LinkState()
    {
        g_commPortName = "COM5";
        g_usbAdapterPort = false;
        g_commDsrWait = false;
        g_commType = 0;
        g_usbTarget = 0;
        g_flashSize = 256;
        SetLinkMessageHandler([this](const std::string& text, unsigned style) {
            messages.push_back(text);
            styles.push_back(style);
            return answers.empty() ? LINK_IDOK : next();
        });
        SetLinkSleepHandler([this](unsigned ms) { slept += ms; });
    }
    ~LinkState()
    {
        SetLinkMessageHandler(nullptr);
        SetLinkSleepHandler(nullptr);
        g_pComm = nullptr;
        g_pErgIf = nullptr;
    }
    int next()
    {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<std::string> messages;
    std::vector<unsigned> styles; // the style of each message, in turn
    std::vector<int> answers; // message box answers in turn; OK when none are left
    unsigned long slept = 0;
};

// The simulated vehicle manager behind the in-process port, with its CANopen
// mailbox, reached as g_pComm and g_pErgIf; Open opens the port and reads
// the address table (comm type 2).
struct SimulatedVmLink {
    explicit SimulatedVmLink(std::uint16_t mailboxAddress = 0x2000, std::uint16_t blockArea = 0x2100)
        : peer(vm), box(vm, mailboxAddress, blockArea)
    {
        api.port.attach(&peer);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    bool Open()
    {
        if (!comm.Open())
            return false;
        g_commType = 2;
        return erg.ReadAddressTable();
    }

    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    trucksim::VmMailbox box;
    CComm comm;
    CErgIf erg;
};
