// A client of \\.\kvxpcidevN for the driver's tests: 76-byte blocks (channel
// byte and record) as writes, reads and device I/O control requests.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "kvx_ioctl.h"
#include "kvxwin.h"

namespace pcitest {

// Talks to the driver through plain Win32 calls and hands back what came of each one. The free
// helpers fill a KVX_MSG; Client puts the channel byte in front, passes the block to the device
// and returns a Result with the success flag, error, byte count and data. For commands the byte
// count carries the driver's own result, which run and open return. Attaching with open comes
// after a constructor that got a valid handle. The polling helper checks its condition about every
// 200 microseconds until the time limit passes.
inline bool wait_for(const std::function<bool()> &done, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The length field is independent of the payload's size, so a test can send a record whose length
// does not match. The payload must fit m.payload, as the copy goes by the vector's size alone.
inline KVX_MSG record(unsigned char type, unsigned char length = 0, std::vector<unsigned char> payload = {})
{
    KVX_MSG m{};
    m.type = type;
    m.length = length;
    if (!payload.empty())
        std::memcpy(m.payload, payload.data(), payload.size());
    return m;
}

// Lays out identifier in bytes 0 to 3, length in byte 4 and data from byte 5. A negative length
// means the data's own size; another value is sent as it is, so 9 can be claimed with 8 bytes of
// data.
inline KVX_MSG frame_request(unsigned char type, unsigned id, std::vector<unsigned char> data, int length = -1)
{
    KVX_MSG m = record(type, KVX_CAN_MSG_SIZE);
    std::memcpy(m.payload, &id, 4);
    m.payload[4] = static_cast<unsigned char>(length < 0 ? data.size() : length);
    if (!data.empty())
        std::memcpy(m.payload + 5, data.data(), data.size());
    return m;
}

inline KVX_MSG init_request(unsigned char contr_type = KVX_CONTR_SJA1000, unsigned char mode = 0,
                            unsigned char btr0 = 0x00, unsigned char btr1 = 0x1C)
{
    KVX_MSG m = record(KVX_REQ_CAN_INIT, KVX_INIT_PARAMS_SIZE);
    KVX_INIT_PARAMS p{};
    p.contr_type = contr_type;
    p.mode = mode;
    p.acc_code0 = 0x11;
    p.acc_code1 = 0x22;
    p.acc_code2 = 0x33;
    p.acc_code3 = 0x44;
    // On an SJA1000 a mask bit of 1 means "don't care", so these masks accept every identifier
    // whatever the codes above say.
    p.acc_mask0 = p.acc_mask1 = p.acc_mask2 = p.acc_mask3 = 0xFF;
    p.btr0 = btr0;
    p.btr1 = btr1;
    p.outp_contr = 0xDA;
    std::memcpy(m.payload, &p, sizeof p);
    return m;
}

struct Result {
    BOOL ok = FALSE;
    DWORD error = 0;
    int count = 0; // the byte count, as the driver's signed information
    KVX_MSG rec{};
    std::vector<unsigned char> out;
    // Takes at most four bytes; with a shorter output the missing bytes stay zero, and an empty
    // one gives 0.
    int value() const
    {
        int v = 0;
        std::memcpy(&v, out.data(), std::min<size_t>(4, out.size()));
        return v;
    }
};

class Client {
public:
    explicit Client(int device_number)
    {
        std::string name = "\\\\.\\kvxpcidev" + std::to_string(device_number);
        // A failed open leaves INVALID_HANDLE_VALUE and raises nothing, so callers check valid().
        h_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    }
    ~Client() { close(); }
    // The handle has one owner; a copy would close it a second time.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    void close()
    {
        if (valid())
            CloseHandle(h_);
        // Makes a second close harmless, such as the destructor's after an explicit one.
        h_ = INVALID_HANDLE_VALUE;
    }

    // A size other than 76 sends a short or long block on purpose; it must stay within the 80
    // bytes of the buffer.
    Result write(int channel, const KVX_MSG &m, DWORD size = 76)
    {
        unsigned char block[80] = {};
        block[0] = static_cast<unsigned char>(channel);
        std::memcpy(block + 1, &m, sizeof m);
        Result r;
        DWORD n = 0;
        // If the write fails without setting an error, the result shows 0 and not a code left from
        // an earlier call.
        SetLastError(0);
        r.ok = WriteFile(h_, block, size, &n, NULL);
        r.error = r.ok ? 0 : GetLastError();
        r.count = static_cast<int>(n);
        return r;
    }
    // The command's result as the driver reports it in the byte count.
    int run(int channel, const KVX_MSG &m) { return write(channel, m).count; }

    Result read(int channel, DWORD size = 76)
    {
        unsigned char block[80] = {};
        // The read buffer is also input: its first byte tells the driver which channel is meant,
        // and the record is taken from the bytes after it.
        block[0] = static_cast<unsigned char>(channel);
        Result r;
        DWORD n = 0;
        r.ok = ReadFile(h_, block, size, &n, NULL);
        r.error = r.ok ? 0 : GetLastError();
        r.count = static_cast<int>(n);
        std::memcpy(&r.rec, block + 1, sizeof r.rec);
        return r;
    }
    std::vector<KVX_MSG> drain(int channel)
    {
        std::vector<KVX_MSG> out;
        for (;;) {
            Result r = read(channel);
            // Any failed read ends the loop, not just an empty queue, and its error is not passed
            // on.
            if (!r.ok)
                return out;
            out.push_back(r.rec);
        }
    }

    Result ioctl(DWORD code, int channel, const KVX_MSG &m, DWORD out_size = 4, DWORD in_size = 76)
    {
        unsigned char block[80] = {};
        block[0] = static_cast<unsigned char>(channel);
        std::memcpy(block + 1, &m, sizeof m);
        Result r;
        // Holds at least one byte during the call; with out_size 0 the driver gets a null buffer
        // and the resize below empties the vector again.
        r.out.assign(out_size ? out_size : 1, 0);
        DWORD n = 0;
        r.ok = DeviceIoControl(h_, code, block, in_size, out_size ? r.out.data() : NULL, out_size, &n, NULL);
        r.error = r.ok ? 0 : GetLastError();
        r.count = static_cast<int>(n);
        r.out.resize(out_size);
        return r;
    }

    // Bus and slot are cut to one byte each, so 258 would be sent as 2. The driver's result is
    // returned, 0 on success.
    int open(int channel, unsigned bus, unsigned slot)
    {
        return run(channel, record(KVX_REQ_ATTACH, 3,
                                   {static_cast<unsigned char>(bus), static_cast<unsigned char>(slot),
                                    static_cast<unsigned char>(channel)}));
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

} // namespace pcitest
