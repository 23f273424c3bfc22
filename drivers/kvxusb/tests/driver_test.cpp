// kvxusb through its device files: the driver runs in this process over the
// framework stand-in, a simulated interface behind it, and the tests talk to
// \\.\kvxusbdevN as a client does.
#include "support/ByteOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "host.h"
#include "kvx_ioctl.h"
#include "kvxwin.h"
#include "support.hpp"
#include "usbif/interface.h"

namespace {

// The driver publishes one DWORD here for each device: the value's name is the serial number, its
// data the N of \\.\kvxusbdevN. plug() finds the device file through it.
const char kMap[] = "System\\CurrentControlSet\\Services\\kvxusb\\devnum";

std::map<std::string, std::uint32_t> read_map() { return kvxtest::read_dword_values(kMap); }

// Polls every 2 ms, because transfers and reports arrive on other threads. The condition is
// checked before the deadline, so one that already holds returns at once. It may run many times: a
// condition that writes a frame sends a new one on each round until it holds.
bool wait_for(const std::function<bool()> &done, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What one call on a device file gave back. A refused write carries its KVX_ERR_ code in the byte
// count, so tests cast bytes to int there, while a control code puts its result in the first four
// output bytes.
struct Reply {
    BOOL ok;
    DWORD bytes, error;
    std::vector<unsigned char> out;
    int result() const
    {
        int r = 0;
        // The copy is limited to what the output holds; with a shorter output the remaining bytes
        // of r stay zero.
        std::memcpy(&r, out.data(), std::min<size_t>(4, out.size()));
        return r;
    }
};

KVX_MSG record(unsigned char type, unsigned char length = 0)
{
    KVX_MSG m{};
    m.type = type;
    m.length = length;
    return m;
}

// The identifier fills the first four payload bytes, so its low byte is found again at offset 11
// of a record that is read back. Tests use it to tell frames apart and to check their order.
KVX_MSG frame_message(unsigned id)
{
    KVX_MSG m = record(KVX_MT_STD_DATA, 13);
    std::memcpy(m.payload, &id, 4);
    m.payload[4] = 2;
    m.payload[5] = 0xAB;
    return m;
}

// Lays out a bulk transfer: four bytes of head, the first being the record count, then the records
// end to end without padding, each its header plus length bytes. A frame of length 13 takes 24
// bytes. The count is passed separately so that a test can make it disagree with the records.
std::vector<unsigned char> transfer_of(const std::vector<KVX_MSG> &records, unsigned char count_byte)
{
    std::vector<unsigned char> t(4, 0);
    t[0] = count_byte;
    for (const auto &m : records) {
        auto *p = reinterpret_cast<const unsigned char *>(&m);
        t.insert(t.end(), p, p + KVX_MSG_HEADER + m.length);
    }
    return t;
}

// Taken once in SetUpTestSuite, since later tests plug devices in and change the map. The -1 stays
// if the set-up never got as far as reading it.
int stale_values_after_load = -1;
bool placeholder_first = false;

class Driver : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        kvxtest::isolate("kvxusb_driver");
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMap, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
                  ERROR_SUCCESS);
        // Left over as if from an earlier run: the load has to drop these three, or a client could
        // look up a number that no device has.
        for (const char *stale : {"0000001", "0000002", "0000003"}) {
            DWORD v = 7;
            RegSetValueExA(key, stale, 0, REG_DWORD, (const BYTE *)&v, 4);
        }
        RegCloseKey(key);
        ASSERT_TRUE(NT_SUCCESS(KvxUsbHostLoad()));
        auto values = read_map();
        stale_values_after_load = (int)values.size();
        // count() comes first because operator[] would insert a missing name with the value 0 and
        // so pass for the placeholder.
        placeholder_first = values.count("_SerialNumbers") && values["_SerialNumbers"] == 0;
    }
    static void TearDownTestSuite() { KmdfHostUnloadDriver(); }

protected:
    std::unique_ptr<usbif::Interface> itf;
    WDFDEVICE device = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD number = 0;

    // Adds a simulated interface and opens its device file. The number must be in the map by the
    // time the add returns, as at() throws for an absent serial. On failure device is reset to
    // null, so TearDown has nothing to remove.
    NTSTATUS plug(usbif::Options o = {})
    {
        itf = std::make_unique<usbif::Interface>(o);
        NTSTATUS st = KmdfHostAddUsbDevice(itf->backend(), &device);
        if (!NT_SUCCESS(st)) {
            device = nullptr;
            return st;
        }
        number = read_map().at(o.serial);
        h = CreateFileA(("\\\\.\\kvxusbdev" + std::to_string(number)).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        return st;
    }

    // The order matters. Closing the handle can still send the close sequence of an open channel,
    // and the device works on the interface's backend, so the interface goes last.
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (device)
            KmdfHostRemoveDevice(device);
        itf.reset();
    }

    Reply ioctl(HANDLE on, DWORD code, const std::vector<unsigned char> &in, DWORD out_len)
    {
        Reply r{};
        // The 0xCC fill makes output that the driver did not write stand out from a zero result.
        r.out.assign(out_len, 0xCC);
        std::vector<unsigned char> input = in;
        SetLastError(0);
        r.ok = DeviceIoControl(on, code, input.empty() ? NULL : input.data(), (DWORD)input.size(),
                               out_len ? r.out.data() : NULL, out_len, &r.bytes, NULL);
        r.error = GetLastError();
        return r;
    }
    // The record starts at offset 1 of a 76-byte input; the byte before it stays zero.
    Reply ioctl(DWORD code, const KVX_MSG &rec, DWORD out_len = 4)
    {
        std::vector<unsigned char> in(76, 0);
        std::memcpy(in.data() + 1, &rec, sizeof rec);
        return ioctl(h, code, in, out_len);
    }
    // The call succeeds whether or not the channel was free. The single output byte tells the
    // cases apart: 0 for a channel now opened, 0xFE for one already open.
    Reply open_channel() { return ioctl(KVX_OPEN_CHANNEL, record(KVX_REQ_ATTACH, 1), 1); }

    Reply write(const void *data, DWORD n, HANDLE on = nullptr)
    {
        Reply r{};
        SetLastError(0);
        r.ok = WriteFile(on ? on : h, data, n, &r.bytes, NULL);
        r.error = GetLastError();
        return r;
    }
    // Sends just the used part of the record, so a frame of length 13 is a write of 11 + 13 = 24
    // bytes.
    Reply write(const KVX_MSG &m) { return write(&m, KVX_MSG_HEADER + m.length); }
    Reply read(DWORD n)
    {
        Reply r{};
        r.out.assign(n, 0xCC);
        SetLastError(0);
        r.ok = ReadFile(h, r.out.data(), n, &r.bytes, NULL);
        r.error = GetLastError();
        return r;
    }
    // Asks the driver for the number of waiting records without taking one. Should the call fail
    // and leave the output alone, the 0xCC fill reads as a negative number, which matches no
    // expected count.
    int ring_count() { return ioctl(KVX_GET_MSG_QUEUE_CNT, record(KVX_REQ_MSG_QUEUE_CNT)).result(); }
    // Offset 4 is the type of the first record, right after the transfer's head. A transfer too
    // short to hold one is listed as 0xFF.
    std::vector<unsigned char> logged_types()
    {
        std::vector<unsigned char> types;
        for (const auto &t : itf->bulk_out_log())
            types.push_back(t.size() > 4 ? t[4] : 0xFF);
        return types;
    }
};

TEST_F(Driver, LoadRebuildsTheMapWithThePlaceholderFirst)
{
    EXPECT_EQ(stale_values_after_load, 1);
    EXPECT_TRUE(placeholder_first);
}

TEST_F(Driver, ControlCodesWithTheirSizesAndResults)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    struct Case {
        DWORD code, out_len;
        BOOL ok;
        DWORD error, bytes;
        int result;
    };
    // Two kinds of refusal are told apart. A known code without support still succeeds, with 4
    // bytes holding KVX_ERR_SERVICE_NOT_SUPPORTED; an unknown code or a wrong output size fails
    // the call itself and returns no bytes. KVX_HANDLE relies on no record having arrived.
    const Case cases[] = {
        {KVX_CAN_INIT, 4, TRUE, 0, 4, 0},
        {KVX_CONTROL, 4, TRUE, 0, 4, 0},
        {KVX_REQUEST_CAN_PARAMS, 4, TRUE, 0, 4, 0},
        {KVX_REQUEST_CAN_STATE, 4, TRUE, 0, 4, 0},
        {KVX_SEND_MSG, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {KVX_SEND_XRTR, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {0x222030, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {0x222044, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {KVX_CAN_EXIT_CODE, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {KVX_CLEAR_CMD_QUEUE, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED},
        {KVX_BUFFER_COUNT, 4, TRUE, 0, 4, 0},
        {KVX_CLEAR_RING_CODE, 4, TRUE, 0, 4, 0},
        {KVX_CLEAR_MSG_QUEUE, 4, TRUE, 0, 4, 0},
        {KVX_GET_DEV_NUMBER, 4, TRUE, 0, 4, 1},
        {KVX_RESET_USB_PIPE, 4, TRUE, 0, 4, 0},
        {KVX_WAIT_STARTED, 4, TRUE, 0, 4, KVX_ERR_SERVICE_NOT_SUPPORTED}, // no events handed over yet
        {KVX_CONTROL, 3, FALSE, ERROR_INVALID_FUNCTION, 0, 0}, // output under 4 bytes
        {KVX_GET_DEV_PARAMS, 6, FALSE, ERROR_GEN_FAILURE, 0, 0},
        {0x2220A0, 4, FALSE, ERROR_INVALID_FUNCTION, 0, 0}, // unknown
        {0x222050, 4, FALSE, ERROR_INVALID_FUNCTION, 0, 0},
        {KVX_HANDLE, 75, FALSE, ERROR_NO_DATA, 0, 0}, // empty ring
    };
    for (const auto &c : cases) {
        Reply r = ioctl(c.code, record(0), c.out_len);
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code << " out " << std::dec << c.out_len);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.bytes, c.bytes);
        // result is compared just for calls that succeeded, and error just for those that failed.
        if (!c.ok) {
            EXPECT_EQ(r.error, c.error);
        } else if (c.bytes == 4) {
            EXPECT_EQ(r.result(), c.result);
        }
    }
    // Seven bytes is the length of the serial number, returned without a terminating zero. The
    // table above shows that six are too few.
    Reply params = ioctl(KVX_GET_DEV_PARAMS, record(0), 7);
    EXPECT_TRUE(params.ok);
    EXPECT_EQ(params.bytes, 7u);
    EXPECT_EQ(std::string(params.out.begin(), params.out.end()), "0012345");
    // A short input to a code that reads its input is refused, never read past.
    EXPECT_EQ(ioctl(h, KVX_WAIT_STARTED, std::vector<unsigned char>(12, 0), 4).error, (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(Driver, OpenAndCloseSendTheResetSequence)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    Reply r = open_channel();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 1u);
    EXPECT_EQ(r.out[0], 0);
    // Opening sends three records without payload, each 4 + 11 = 15 bytes on the bus.
    EXPECT_EQ(logged_types(), (std::vector<unsigned char>{28, 200, 8}));
    for (const auto &t : itf->bulk_out_log())
        EXPECT_EQ(t.size(), 15u);
    r = open_channel();
    EXPECT_TRUE(r.ok);
    // A second open by the same handle is answered with 0xFE and sends nothing, so the running
    // channel is not reset under its user.
    EXPECT_EQ(r.out[0], 0xFE);
    EXPECT_EQ(logged_types().size(), 3u); // the channel stays with its opener

    itf->clear_log();
    EXPECT_EQ(ioctl(KVX_CLOSE_CHANNEL, record(0)).result(), 0);
    auto log = itf->bulk_out_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(logged_types(), (std::vector<unsigned char>{28, 200, 8, 6}));
    // The whole record after the transfer's head: 11 header bytes, then 18 of payload, 33 with the
    // head. The timing bytes 0x00 and 0x1C are the 500 kbit/s pair of convert_test.cpp, so closing
    // leaves the interface at that rate.
    const unsigned char default_init[] = {6,    18,   0,    0,    0,    0,    0,    0,    0,    0, 0, 2, 0, 0x55, 0x55,
                                          0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0x00, 0, 0, 0, 0, 0};
    ASSERT_EQ(log[3].size(), 33u);
    EXPECT_EQ(0, std::memcmp(log[3].data() + 4, default_init, sizeof default_init));
}

TEST_F(Driver, OlderInterfaceGetsOnlyTheResetAndTheConvertedSetting)
{
    usbif::Options o;
    o.product_id = usbif::kOlderProductId;
    o.serial = "0000088";
    ASSERT_TRUE(NT_SUCCESS(plug(o)));
    ASSERT_TRUE(open_channel().ok);
    KVX_MSG init = record(KVX_REQ_CAN_INIT, 18);
    const unsigned char p[13] = {2, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0};
    std::memcpy(init.payload, p, sizeof p);
    Reply r = write(init);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 29u);
    // Three reset transfers from the open plus this one. The write can return before its transfer
    // is in the log, hence the wait.
    ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() == 4; }));
    auto sent = itf->bulk_out_log()[3];
    EXPECT_EQ(sent.size(), 33u);
    EXPECT_EQ(sent[4 + 11], 4); // controller type of the older layout
    // With controller type 1 the conversion leaves the record alone, so all 29 bytes must come out
    // as they went in.
    KVX_MSG unchanged = init;
    unchanged.payload[0] = 1;
    EXPECT_TRUE(write(unchanged).ok);
    ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() == 5; }));
    EXPECT_EQ(0, std::memcmp(itf->bulk_out_log()[4].data() + 4, &unchanged, 29));
    itf->clear_log();
    ioctl(KVX_CLOSE_CHANNEL, record(0));
    // The newer interface gets a type 6 record with the default setting after these three; the
    // older one does not.
    EXPECT_EQ(logged_types(), (std::vector<unsigned char>{28, 200, 8}));
}

TEST_F(Driver, WritesByLengthAndState)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
    // Before the channel is open the driver refuses the write, and the reason comes back twice: as
    // a Windows error and as a KVX_ERR_ code in the byte count.
    Reply r = write(frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ((int)r.bytes, KVX_ERR_CHANNEL_NOT_ACTIVE);
    ASSERT_TRUE(open_channel().ok);
    // Drops the three reset transfers, so that the log size can be compared with sent.
    itf->clear_log();

    struct Case {
        unsigned char length;
        DWORD write_len;
        BOOL ok;
        int count;
        size_t transfer;
    };
    // An accepted write goes out with four bytes of head in front: 24 becomes 28, 75 becomes 79.
    // The limit is 64 payload bytes, 11 + 64 = 75; length 65 would need 76. Length 13 needs 24, so
    // a write of 20 is refused.
    const Case cases[] = {
        {13, 24, TRUE, 24, 28},
        {64, 75, TRUE, 75, 79},
        {65, 75, FALSE, KVX_ERR_WRONG_PARAMETERS, 0},
        {13, 20, FALSE, KVX_ERR_WRONG_PARAMETERS, 0}, // shorter than its record
        {0, 10, FALSE, KVX_ERR_WRONG_PARAMETERS, 0}, // shorter than a header
    };
    size_t sent = 0;
    for (const auto &c : cases) {
        KVX_MSG m = record(KVX_REQ_SEND_MSG, c.length);
        r = write(&m, c.write_len);
        SCOPED_TRACE(testing::Message() << "length " << int(c.length) << " write " << c.write_len);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ((int)r.bytes, c.count);
        if (!c.ok) {
            EXPECT_EQ(r.error, (DWORD)ERROR_INVALID_PARAMETER);
        }
        if (c.transfer) {
            ++sent;
            ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() == sent; }));
            EXPECT_EQ(itf->bulk_out_log().back().size(), c.transfer);
        }
    }
}

TEST_F(Driver, CreditAndWriteSlots)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
    itf->report_free_places(29);
    // The report of free places arrives on its own time, so writes go on until one is refused. The
    // next one must then be refused as well.
    ASSERT_TRUE(wait_for([&] { return !write(frame).ok; }));
    Reply r = write(frame);
    EXPECT_EQ(r.error, (DWORD)ERROR_BUSY);
    EXPECT_EQ((int)r.bytes, KVX_ERR_CAN_NO_TRANSMIT_BUF);
    EXPECT_TRUE(write(record(KVX_REQ_CLEAR_CMD_QUEUE)).ok); // passes without credit

    itf->report_free_places(100);
    ASSERT_TRUE(wait_for([&] { return write(frame).ok; }));
    // Three reset transfers, the clear request and at least one frame make five.
    ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() >= 5; }));
    // A transfer still under way would hold one of the five slots, and fewer than five of the
    // writes below would pass.
    ASSERT_TRUE(wait_for([&] { return itf->writes_in_flight() == 0; })); // each completion freed its slot
    itf->hold_writes(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(write(frame).ok) << i;
    // All five slots are taken. The caller sees the same code as for missing credit, although the
    // interface has reported 100 free places.
    r = write(frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((int)r.bytes, KVX_ERR_CAN_NO_TRANSMIT_BUF);
    itf->hold_writes(false);
    EXPECT_TRUE(wait_for([&] { return write(frame).ok; }));
}

// Transfers the interface never completes end at their time-out on the real
// clock (the framework's timer thread is not woken when a send arms it) and
// give their write slots back.
TEST_F(Driver, HeldWritesTimeOutAndFreeTheirSlots)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
    itf->report_free_places(100);
    // Shows that the credit is there, so a refusal further down can come just from the slots. The
    // wait after it makes sure that all five are free.
    ASSERT_TRUE(wait_for([&] { return write(frame).ok; }));
    ASSERT_TRUE(wait_for([&] { return itf->writes_in_flight() == 0; }));
    itf->hold_writes(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(write(frame).ok) << i;
    EXPECT_TRUE(wait_for([&] { return write(frame).ok; })); // a slot came back while the interface still holds
    itf->hold_writes(false);
}

// Back-to-back sends while the interface reports room: the interrupt report
// that follows each executed transfer keeps the credit up, so none is refused
// and every frame reaches the interface once, in the order sent.
TEST_F(Driver, SendsInARowWhileTheInterfaceHasRoom)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    // From here the log index of a transfer equals the number of its frame.
    itf->clear_log();
    constexpr int kFrames = 2000;
    int refused = 0;
    for (int i = 0; i < kFrames; ++i) {
        KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
        support::store_le16(frame.payload, std::uint16_t(i));
        Reply r = write(frame);
        if (!r.ok) {
            ++refused;
            // The same number is tried again, so a refusal shows up in refused alone and leaves no
            // gap in the sequence checked below.
            --i; // sent again, as a caller does after a busy answer
        }
    }
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() >= (size_t)kFrames; }));
    auto log = itf->bulk_out_log();
    // The wait accepts more than kFrames; this equality catches a frame that went out twice.
    ASSERT_EQ(log.size(), (size_t)kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(support::load_le16(&log[i][4 + KVX_MSG_HEADER]), i) << "transfer " << i;
}

// The driver answers a request for its own information itself, through the ring. The same request
// works as a write and as a control code, and the reply is read like a received frame.
TEST_F(Driver, DriverInformationGoesIntoTheRing)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    KVX_MSG info = record(KVX_REQ_INFO, 2);
    info.payload[0] = 2;
    info.payload[1] = 1;
    Reply r = write(info);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 13u);
    // There is no wait here: the reply must be in the ring when the write returns.
    r = read(75);
    ASSERT_TRUE(r.ok);
    KVX_MSG got;
    std::memcpy(&got, r.out.data(), 75);
    EXPECT_EQ(got.type, KVX_MT_INFO);
    // Two bytes of request echo and eight characters, with no terminating zero counted.
    EXPECT_EQ(got.length, 10);
    EXPECT_EQ(std::string((char *)got.payload + 2, 8), "v2.2.2.5");

    KVX_MSG by_code = record(KVX_REQ_INFO, 2);
    by_code.payload[0] = 2;
    by_code.payload[1] = 7;
    EXPECT_EQ(ioctl(KVX_REQUEST_INFO, by_code).result(), 0);
    r = read(75);
    ASSERT_TRUE(r.ok);
    std::memcpy(&got, r.out.data(), 75);
    // Here the terminating zero is counted: 2 + 18 + 1 = 21.
    EXPECT_EQ(got.length, 21);
    EXPECT_STREQ((char *)got.payload + 2, "ERROR_UNKNOWN_TYPE");
}

TEST_F(Driver, ReceivedTransfersAndReads)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    HANDLE rx = CreateEventA(NULL, TRUE, FALSE, NULL), tx = CreateEventA(NULL, TRUE, TRUE, NULL);
    KVX_MSG events = record(KVX_REQ_EVENTS, 13);
    // The 32-bit form holds two 4-byte handles and is marked by length 13. The 64-bit form further
    // down has two of 8 bytes and length 21, eight more.
    ULONG handles[2] = {(ULONG)(ULONG_PTR)rx, (ULONG)(ULONG_PTR)tx};
    std::memcpy(events.payload, handles, 8);
    Reply r = ioctl(KVX_PASS_EVENT_OBJECT, events, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);

    // Three records are taken although the count byte is 0x83, so its top bit is not part of the
    // count.
    itf->inject_transfer(transfer_of({frame_message(1), frame_message(2), frame_message(3)}, 0x83));
    ASSERT_TRUE(wait_for([&] { return ring_count() == 3; }));
    EXPECT_EQ(WaitForSingleObject(rx, 1000), WAIT_OBJECT_0);

    // A read must ask for exactly 75 or 76 bytes. The sizes on either side fail without using up a
    // record, which the unchanged ring count shows.
    EXPECT_EQ(read(74).error, (DWORD)ERROR_GEN_FAILURE);
    EXPECT_EQ(read(77).error, (DWORD)ERROR_GEN_FAILURE);
    EXPECT_EQ(ring_count(), 3);
    // The 76-byte form puts a zero byte in front, which moves the record to offset 1. The 75-byte
    // form and KVX_HANDLE return the bare record, and all of them take from the same ring in
    // order.
    r = read(76);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 76u);
    EXPECT_EQ(r.out[0], 0);
    EXPECT_EQ(r.out[1], KVX_MT_STD_DATA);
    EXPECT_EQ(r.out[1 + 11], 1);
    r = ioctl(KVX_HANDLE, record(0), 75);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out[11], 2);
    EXPECT_TRUE(read(75).ok);
    r = read(75);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, (DWORD)ERROR_NO_DATA);
    EXPECT_EQ(r.bytes, 0u);

    // The 64-bit form of the hand-over, then the wait-started check sets the events.
    ResetEvent(rx);
    ResetEvent(tx);
    events.length = 21;
    ULONGLONG wide[2] = {(ULONGLONG)(ULONG_PTR)rx, (ULONGLONG)(ULONG_PTR)tx};
    std::memcpy(events.payload, wide, 16);
    EXPECT_TRUE(ioctl(KVX_PASS_EVENT_OBJECT, events, 0).ok);
    itf->deliver(frame_message(9));
    ASSERT_TRUE(wait_for([&] { return ring_count() == 1; }));
    // The delivery may have set the event. It is cleared after the frame is in the ring, so that
    // what is seen below comes from the wait-started check.
    ResetEvent(rx);
    KVX_MSG arm = record(KVX_REQ_WAIT_ARM, 6);
    arm.payload[0] = 3;
    EXPECT_EQ(ioctl(KVX_WAIT_STARTED, arm).result(), 0);
    EXPECT_EQ(WaitForSingleObject(rx, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(tx, 0), WAIT_OBJECT_0);
    ioctl(KVX_CLOSE_CHANNEL, record(0));
    CloseHandle(rx);
    CloseHandle(tx);
}

// The count and the lengths in a transfer come from the device, so the driver has to check both
// against the bytes received. Whole records before the damage are kept, and the reader carries on
// with the next transfer.
TEST_F(Driver, MalformedTransfersAreReadOnlyWithinTheirLength)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    KVX_MSG long_record = frame_message(5);
    long_record.length = 64;
    // 4 + 24 + 24 = 52 bytes; the case below drops the last three, so the second record claims
    // more than is left while the first is whole.
    auto two = transfer_of({frame_message(1), frame_message(2)}, 2);
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        int added;
    } cases[] = {
        {"count above the records", transfer_of({frame_message(1)}, 5), 1},
        {"second record cut short", std::vector<unsigned char>(two.begin(), two.end() - 3), 1},
        {"length above 64",
         [] {
             auto t = transfer_of({frame_message(1)}, 1);
             // Offset 5 is the length of the first record, one above the 64 bytes a payload can
             // hold.
             t[5] = 65;
             return t;
         }(),
         0},
        {"shorter than its header", {3, 0, 0}, 0},
        {"record past byte 255", transfer_of({long_record, long_record, long_record, long_record, long_record}, 5), 5},
    };
    // The ring is not read between cases, so the expected count builds up over all of them: five
    // delivered frames and seven kept records, 12 at the end. The records of the last case start
    // at 4, 79, 154, 229 and 304, beyond what one byte can index.
    int total = 0;
    for (const auto &c : cases) {
        itf->inject_transfer(c.bytes);
        total += c.added;
        SCOPED_TRACE(c.what);
        // the next delivered frame shows that the transfer was taken
        itf->deliver(frame_message(0x7FF));
        total += 1;
        EXPECT_TRUE(wait_for([&] { return ring_count() == total; })) << ring_count() << " " << total;
    }
}

TEST_F(Driver, ReaderStopsForRoomAndRestartsWhenDrained)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    for (unsigned i = 0; i < 1700; ++i)
        itf->deliver(frame_message(i & 0x7FF));
    // the reads stop while the interface still holds records
    ASSERT_TRUE(wait_for([&] { return itf->pending_reads() == 0 && ring_count() >= 1450; }, 5000)) << ring_count();
    // More frames were delivered than the ring took, so at least 200 of the 1700 are still waiting
    // in the interface. A count that stays put shows that the driver has stopped fetching them.
    int held = ring_count();
    EXPECT_LE(held, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ring_count(), held);
    // reading down to 1350 waiting records restarts them; the read that crosses still returns its record
    while (ring_count() > 1350) {
        ASSERT_TRUE(read(75).ok);
        EXPECT_EQ(itf->pending_reads(), 0);
    }
    // The loop ends at 1350 with the reads still stopped. This read takes the count to 1349 and
    // restarts them, and the frames waiting in the interface lift it again.
    ASSERT_TRUE(read(75).ok);
    EXPECT_TRUE(wait_for([&] { return ring_count() > 1349; }));
}

// 3000 frames into a channel nobody reads: the reads that were out when the
// reader stopped bring more than the ring holds. What does not fit is counted
// and reported once, by a type-21 record at the place of the gap; every frame
// is either read or counted.
TEST_F(Driver, FramesThatFindTheRingFullAreReportedAsAnOverrun)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    constexpr unsigned n = 3000;
    for (unsigned i = 0; i < n; ++i)
        itf->deliver(frame_message(i & 0x7FF));
    ASSERT_TRUE(wait_for([&] { return itf->pending_reads() == 0 && ring_count() >= 1450; }, 5000)) << ring_count();
    unsigned frames = 0, lost = 0, overruns = 0;
    bool saturated = false;
    // Identifiers wrap at 2048, below the 3000 frames sent, so seq runs on unmasked and is masked
    // for the comparison.
    unsigned seq = 0; // the number of the next frame delivered
    bool in_order = true;
    // Draining restarts the reader, so an empty ring may fill again. The loop stops after 50 empty
    // reads in a row, about 100 ms; a record in between starts the count afresh.
    for (int idle = 0; idle < 50;) {
        Reply r = read(75);
        if (!r.ok) {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        idle = 0;
        const unsigned char type = r.out[0];
        if (type == KVX_MT_STD_DATA) {
            unsigned id = support::load_le16(&r.out[11]);
            in_order = in_order && id == (seq & 0x7FF);
            ++seq;
            ++frames;
        } else if (type == KVX_MT_OVERRUN) {
            ++overruns;
            EXPECT_EQ(r.out[1], 2);
            EXPECT_EQ(r.out[11], 1) << "frames lost";
            lost += r.out[12];
            // The loss count stops at 127, so a record with that value may stand for more lost
            // frames. The exact sum and the order can then no longer be checked.
            saturated = saturated || r.out[12] == 127;
            // Moves on past the lost frames: if frame 1499 is followed by an overrun of 12, the
            // next identifier must be that of frame 1512.
            seq += r.out[12]; // the gap
        }
    }
    // Without a loss the checks below would say nothing about overruns.
    ASSERT_LT(frames, n) << "the ring overflowed in this run";
    EXPECT_GE(overruns, 1u);
    // With a count at its limit lost is a lower bound, so the sum may fall short of n but must not
    // exceed it.
    if (saturated)
        EXPECT_LE(frames + lost, n);
    else {
        EXPECT_EQ(frames + lost, n);
        EXPECT_TRUE(in_order) << "the gap sits where the frames were lost";
    }
}

// A device number is not used again while the driver stays loaded: the second device gets first +
// 1, and the same interface plugged in again gets first + 2. A client that kept an old number
// therefore cannot reach another device by it.
TEST_F(Driver, PlugAndUnplugPublishDeviceNumbers)
{
    usbif::Options a, b;
    a.serial = "0000042";
    b.serial = "0000043";
    ASSERT_TRUE(NT_SUCCESS(plug(a)));
    DWORD first = number;
    auto other = std::make_unique<usbif::Interface>(b);
    WDFDEVICE second;
    ASSERT_TRUE(NT_SUCCESS(KmdfHostAddUsbDevice(other->backend(), &second)));
    auto map = read_map();
    EXPECT_EQ(map.at("0000043"), first + 1);
    KmdfHostRemoveDevice(second);
    EXPECT_EQ(read_map().count("0000043"), 0u);
    // plugged in again: a new number
    ASSERT_TRUE(NT_SUCCESS(KmdfHostAddUsbDevice(other->backend(), &second)));
    EXPECT_EQ(read_map().at("0000043"), first + 2);
    KmdfHostRemoveDevice(second);

    // Serial numbers have seven characters. With eight the device does not start and nothing is
    // published; with six it starts, but the query for seven bytes fails and reports the six it
    // found.
    for (const char *serial : {"12345678", "123456"}) {
        usbif::Options o;
        o.serial = serial;
        usbif::Interface odd(o);
        WDFDEVICE d = nullptr;
        NTSTATUS st = KmdfHostAddUsbDevice(odd.backend(), &d);
        if (std::strlen(serial) == 8) {
            EXPECT_FALSE(NT_SUCCESS(st));
            EXPECT_EQ(read_map().count(serial), 0u);
            continue;
        }
        ASSERT_TRUE(NT_SUCCESS(st));
        HANDLE six = CreateFileA(("\\\\.\\kvxusbdev" + std::to_string(read_map().at(serial))).c_str(),
                                 GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        Reply r = ioctl(six, KVX_GET_DEV_PARAMS, std::vector<unsigned char>(76, 0), 7);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.bytes, 6u);
        CloseHandle(six);
        KmdfHostRemoveDevice(d);
    }
}

// The channel belongs to the handle that opened it, not to the device. Another handle can neither
// send nor close, and just the clean-up of the owner's handle ends the channel.
TEST_F(Driver, OtherHandlesCannotUseAnOpenChannel)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    HANDLE other = CreateFileA(("\\\\.\\kvxusbdev" + std::to_string(number)).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
    Reply r = write(&frame, 24, other);
    EXPECT_EQ(r.error, (DWORD)ERROR_ACCESS_DENIED);
    std::vector<unsigned char> in(76, 0);
    r = ioctl(other, KVX_CLOSE_CHANNEL, in, 4);
    EXPECT_EQ(r.result(), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_TRUE(write(frame).ok); // still open for its opener
    CloseHandle(other); // another handle's clean-up leaves it open
    EXPECT_TRUE(write(frame).ok);
    CloseHandle(h); // the opener's clean-up closes it
    // Keeps TearDown from closing the handle a second time.
    h = INVALID_HANDLE_VALUE;
    // Three transfers from the open, two frames and four from the close. The close sequence must
    // be the last of them.
    ASSERT_TRUE(wait_for([&] { return itf->bulk_out_log().size() >= 3 + 2 + 4; }));
    auto types = logged_types();
    EXPECT_EQ(std::vector<unsigned char>(types.end() - 4, types.end()), (std::vector<unsigned char>{28, 200, 8, 6}));
}

// The client's handle outlives the power cycle, but its channel does not: waiting records are
// dropped and writes refused until it opens the channel again. The port is reset on the second
// start, not the first.
TEST_F(Driver, PowerCycleResetsThePortAndClosesTheChannel)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    EXPECT_EQ(itf->port_resets(), 0); // no reset at the first start
    ASSERT_TRUE(open_channel().ok);
    itf->deliver(frame_message(1));
    ASSERT_TRUE(wait_for([&] { return ring_count() == 1; }));
    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerDown(device)));
    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerUp(device)));
    EXPECT_EQ(itf->port_resets(), 1);
    KVX_MSG frame = record(KVX_REQ_SEND_MSG, 13);
    EXPECT_EQ((int)write(frame).bytes, KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(ring_count(), 0);
    ASSERT_TRUE(open_channel().ok);
    itf->deliver(frame_message(2));
    EXPECT_TRUE(wait_for([&] { return ring_count() == 1; }));
}

TEST_F(Driver, StalledPipeRecoversOnce)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    ASSERT_TRUE(wait_for([&] { return itf->pending_reads() == 4; }));
    itf->stall_bulk_in();
    // Four reads are out when the pipe stalls, yet they must lead to a single reset between them.
    // The wait accepts more than one, so that the check after it can catch extra resets.
    ASSERT_TRUE(wait_for([&] { return itf->pipe_resets(usbif::kBulkIn) >= 1 && itf->pending_reads() == 4; }));
    EXPECT_EQ(itf->pipe_resets(usbif::kBulkIn), 1);
    EXPECT_EQ(itf->port_resets(), 0);
    itf->deliver(frame_message(3));
    EXPECT_TRUE(wait_for([&] { return ring_count() == 1; }));
}

TEST_F(Driver, FailedPipeResetFallsBackToPortResets)
{
    ASSERT_TRUE(NT_SUCCESS(plug()));
    ASSERT_TRUE(open_channel().ok);
    ASSERT_TRUE(wait_for([&] { return itf->pending_reads() == 4; }));
    itf->fail_pipe_resets(1);
    itf->fail_port_resets(2);
    itf->stall_bulk_in();
    // The one pipe reset fails, then two port resets fail and the third works. The counter
    // includes the failed attempts, so it ends at 3.
    ASSERT_TRUE(wait_for([&] { return itf->port_resets() == 3 && itf->pending_reads() == 4; }));
    itf->deliver(frame_message(3));
    EXPECT_TRUE(wait_for([&] { return ring_count() == 1; }));
}

// Counted in units of 100 ns, and atomic because the driver's threads may read it while the test
// moves it on.
std::atomic<ULONGLONG> fake_now{1};
ULONGLONG fake_clock() { return fake_now.load(); }

TEST_F(Driver, OlderInterfaceReadsTimeOutAndAreIssuedAgain)
{
    // Set before the device is added, so that the time-outs of its first reads are already
    // measured on this clock.
    KmdfHostSetClock(fake_clock);
    usbif::Options o;
    o.product_id = usbif::kOlderProductId;
    o.serial = "0000889";
    ASSERT_TRUE(NT_SUCCESS(plug(o)));
    ASSERT_TRUE(wait_for([&] { return itf->pending_reads() == 4; }));
    EXPECT_EQ(itf->reads_submitted(), 4);
    for (int i = 1; i <= 3; ++i) {
        fake_now += 9530000; // 953 ms: every read times out and is issued again
        KmdfHostClockChanged();
        // Four reads at the start and four more each round: 8, 12, then 16. A time-out is normal
        // on an idle bus and must not be treated as a pipe fault, hence no pipe reset at the end.
        EXPECT_TRUE(wait_for([&] { return itf->reads_submitted() == 4 + 4 * i && itf->pending_reads() == 4; }))
            << itf->reads_submitted();
    }
    EXPECT_EQ(itf->pipe_resets(usbif::kBulkIn), 0);
    // The clock belongs to the whole host, so the real one must be back for the removal in
    // TearDown and for later tests.
    KmdfHostSetClock(nullptr);
}

TEST_F(Driver, SurpriseRemovalEndsTheDeviceFiles)
{
    usbif::Options o;
    o.serial = "0000777";
    ASSERT_TRUE(NT_SUCCESS(plug(o)));
    ASSERT_TRUE(open_channel().ok);
    itf->unplug();
    KmdfHostSurpriseRemove(device);
    // The removal is already done; TearDown must not repeat it. The handle stays open, and reads
    // on it now fail with ERROR_BAD_COMMAND.
    device = nullptr;
    Reply r = read(75);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, (DWORD)ERROR_BAD_COMMAND);
    EXPECT_EQ(read_map().count("0000777"), 0u);
}

} // namespace
