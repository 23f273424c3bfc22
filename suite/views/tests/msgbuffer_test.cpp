// The message view's stores: line formats per message type in both number
// modes, the object key, numbering, snapshots and concurrent appends.
#include "suite/views/MessageBufferModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Builds a CAN frame record. A negative length means the claimed length is the number of data
// bytes. Any other value is written as given while at most eight bytes are copied, so a case can
// claim 12 bytes, or give a remote frame a length of 8 with no data at all.
KVX_MSG frame(unsigned type, unsigned id, std::vector<unsigned char> data, unsigned sec = 0, unsigned nsec = 0,
              int length = -1)
{
    // Zeroes the whole record, so payload bytes a case does not set read as 0 in the keys and
    // lines compared later.
    KVX_MSG m{};
    m.type = static_cast<unsigned char>(type);
    m.length = KVX_CAN_MSG_SIZE;
    m.ts_sec = sec;
    m.ts_nsec = nsec;
    auto* f = reinterpret_cast<KVX_CAN_MSG*>(m.payload);
    f->id = id;
    f->length = static_cast<unsigned char>(length < 0 ? data.size() : length);
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        f->msg[i] = data[i];
    return m;
}

// Builds a record whose payload is not a CAN frame, such as a bus error (23) or an overrun (21).
// The copy is not bounded here, so the bytes given must fit into the payload field.
KVX_MSG record(unsigned type, std::vector<unsigned char> payload, unsigned sec = 0, unsigned nsec = 0)
{
    KVX_MSG m{};
    m.type = static_cast<unsigned char>(type);
    m.length = static_cast<unsigned char>(payload.size());
    m.ts_sec = sec;
    m.ts_nsec = nsec;
    std::memcpy(m.payload, payload.data(), payload.size());
    return m;
}

// Reads one formatted row. The check is an EXPECT because gtest's fatal ASSERT macros need a
// function returning void; on failure the row number is printed and the text comes back as it was
// left.
std::string line(IMessageBufferModel& store, int row)
{
    wxString text;
    EXPECT_EQ(store.getElement(row, text), 1) << row;
    return text.utf8_string();
}

} // namespace

// Runs one set of records through the list store and compares every line in both number modes.
TEST(MsgBuffer, ListLinesPerTypeHexAndDecimal)
{
    struct Case {
        KVX_MSG msg;
        message_dir_t dir;
        std::string name;
        std::string hex;
        std::string dec;
    };
    // All cases go into one store in this order, so the number after # is the case's position and
    // a case put in the middle renumbers those after it. The identifier has eight digits in
    // hexadecimal and nine in decimal: 0x123 gives 00000123 and 000000291. A name replaces the
    // identifier field and is padded to the same width.
    const std::vector<Case> cases = {
        {frame(1, 0x123, {0x01, 0xAB, 0xFF}, 1, 500000000), MESSAGE_RECEIVED, "",
         "#1 SD Rx 1.500000 Id: 00000123, Length: 3, Data: 01 AB FF",
         "#1 SD Rx 1.500000 Id: 000000291, Length: 3, Data: 1   171 255"},
        {frame(16, 0x1FFFFFFF, {}, 2), MESSAGE_SENT, "",
         "#2 XD Tx 2.000000 Id: 1FFFFFFF, Length: 0, Data:", "#2 XD Tx 2.000000 Id: 536870911, Length: 0, Data:"},
        {frame(8, 0x7FF, {}, 0, 0, 4), MESSAGE_RECEIVED, "", "#3 SR Rx 0.000000 Id: 000007FF, Length: 4, ",
         "#3 SR Rx 0.000000 Id: 000002047, Length: 4, "},
        {frame(17, 0x10, {}, 0, 0, 8), MESSAGE_SENT, "Engine", "#4 XR Tx 0.000000 Engine        Length: 8, ",
         "#4 XR Tx 0.000000 Engine         Length: 8, "},
        // A frame claiming 12 data bytes shows eight of them.
        {frame(1, 5, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 12), MESSAGE_RECEIVED, "",
         "#5 SD Rx 0.000000 Id: 00000005, Length: 12, Data: 01 02 03 04 05 06 07 08",
         "#5 SD Rx 0.000000 Id: 000000005, Length: 12, Data: 1   2   3   4   5   6   7   8  "},
        {record(23, {1, 0, 0xA0, 7, 9}), MESSAGE_RECEIVED, "",
         "#6 BE Rx 0.000000 Errorframe: Stuff error, In, Errors Rx 7 Tx 9",
         "#6 BE Rx 0.000000 Errorframe: Stuff error, In, Errors Rx 7 Tx 9"},
        {record(23, {1, 0, 0x40, 0, 0}), MESSAGE_RECEIVED, "",
         "#7 BE Rx 0.000000 Errorframe: Form error, Out, Errors Rx 0 Tx 0",
         "#7 BE Rx 0.000000 Errorframe: Form error, Out, Errors Rx 0 Tx 0"},
        {record(23, {0, 0, 0xFF, 1, 1}), MESSAGE_SENT, "", "#8 BE Tx 0.000000 ", "#8 BE Tx 0.000000 "},
        {record(21, {0x13, 0x85}), MESSAGE_RECEIVED, "",
         "#9 OR Rx 0.000000 OVERRUN: Event 0x13 (CAN, HARDWARE, CANSTATE) Count: 133",
         "#9 OR Rx 0.000000 OVERRUN: Event 0x19 (CAN, HARDWARE, CANSTATE) Count: 133"},
        {record(21, {0x04, 0x01}), MESSAGE_RECEIVED, "", "#10 OR Rx 0.000000 OVERRUN: Event 0x04 (, BUSERROR) Count: 1",
         "#10 OR Rx 0.000000 OVERRUN: Event 0x04 (, BUSERROR) Count: 1"},
    };
    // Room for 500 lines, with 0 as the last number used, so the first line is #1.
    ListMessageBufferModel store(500, 0);
    for (const Case& c : cases)
        ASSERT_EQ(store.append(c.dir, c.name, &c.msg), 1);
    // Replies and other records are not stored.
    KVX_MSG info = record(18, {0, 0, 'x'});
    // Append returns 1 for a record it leaves out as well, so only the size check after it shows
    // that nothing was stored.
    EXPECT_EQ(store.append(MESSAGE_RECEIVED, "", &info), 1);
    ASSERT_EQ(store.size(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(line(store, static_cast<int>(i)), cases[i].hex);
    // The mode is switched on the filled store: rows already stored must come out in decimal
    // without being appended again.
    store.setDisplayDecimal(true);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(line(store, static_cast<int>(i)), cases[i].dec);
}

// Fields beyond their widths, as printf gives them: a nine-digit number, a
// time stamp that rounds up to the next second, an identifier of all ones
// and data bytes of one to three digits.
TEST(MsgBuffer, ListLinesBeyondTheirFieldWidths)
{
    // The second argument is the last number used, so 123456788 makes the first line #123456789.
    ListMessageBufferModel store(4, 123456788);
    // The time is printed with six decimals, so 4294967295 s and 999999999 ns round up to
    // 4294967296.000000, one more than a 32-bit second count can hold.
    KVX_MSG wide = frame(16, 0xFFFFFFFF, {0, 9, 99, 100, 255}, 4294967295u, 999999999);
    // 345678 ns is 0.000345678 s, which rounds to .000346 rather than being cut to .000345.
    KVX_MSG late = frame(1, 0x7FF, {0xA0}, 12, 345678);
    store.append(MESSAGE_SENT, "", &wide);
    store.append(MESSAGE_RECEIVED, "", &late);
    EXPECT_EQ(line(store, 0), "#123456789 XD Tx 4294967296.000000 Id: FFFFFFFF, Length: 5, Data: 00 09 63 64 FF");
    EXPECT_EQ(line(store, 1), "#123456790 SD Rx 12.000346 Id: 000007FF, Length: 1, Data: A0");
    store.setDisplayDecimal(true);
    EXPECT_EQ(line(store, 0),
              "#123456789 XD Tx 4294967296.000000 Id: 4294967295, Length: 5, Data: 0   9   99  100 255");
    EXPECT_EQ(line(store, 1), "#123456790 SD Rx 12.000346 Id: 000002047, Length: 1, Data: 160");
}

TEST(MsgBuffer, RowsOutOfRangeLeaveTheLine)
{
    ListMessageBufferModel list(4, 0);
    ObjectMessageBufferModel objects;
    KVX_MSG m = frame(1, 1, {});
    list.append(MESSAGE_RECEIVED, "", &m);
    objects.append(MESSAGE_RECEIVED, "", &m);
    // Both stores hold one row, so size() is the first index past the end. For that index and for
    // -1 the call must return 0 and leave the caller's text as it was.
    for (IMessageBufferModel* store :
         {static_cast<IMessageBufferModel*>(&list), static_cast<IMessageBufferModel*>(&objects)}) {
        wxString text = "kept";
        EXPECT_EQ(store->getElement(-1, text), 0);
        EXPECT_EQ(store->getElement(store->size(), text), 0);
        EXPECT_EQ(text, "kept");
    }
}

TEST(MsgBuffer, NameColumnAtItsWidth)
{
    struct Case {
        std::string name;
        int width;
        std::string column;
    };
    // The widths 14 and 15 are those of the identifier field in the two modes: "Id: 00000123, "
    // takes 14 characters and "Id: 000000291, " takes 15. The column ends in a blank in every
    // case, so at width 14 at most 13 characters of a name are shown. The cut is counted in bytes
    // but must not split a UTF-8 character, and the padding is counted in characters.
    const std::vector<Case> cases = {
        {"ABCDEFGHIJKLMN", 14, "ABCDEFGHIJKLM "}, // 14: first 13 and a blank
        {"ABCDEFGHIJKLMNO", 14, "ABCDEFGHIJ... "}, // 15: first 10, "..." and a blank
        {"ABCDEFGHIJKLMNO", 15, "ABCDEFGHIJKLMN "},
        {"ABCDEFGHIJKLMNOP", 15, "ABCDEFGHIJK... "},
        {"Ab", 14, "Ab            "},
        // 15 bytes with a two-byte character across the cut at 10: the cut
        // falls before it and the column keeps its width in characters.
        {"ABCDEFGHI\xC3\xA4KLMN", 14, "ABCDEFGHI...  "},
        // 14 bytes, the cut at 13 inside the last character.
        {"ABCDEFGHIJKL\xC3\xA4", 14, "ABCDEFGHIJKL  "},
        // Four characters of two bytes each fit whole.
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 14, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F          "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(msgbuffer::nameColumn(c.name, c.width).utf8_string(), c.column) << c.name;
}

TEST(MsgBuffer, ListKeepsTheNewestAndNumbersOn)
{
    ListMessageBufferModel store(500, 0);
    // One append more than the store holds: line #1 is dropped, and the rows run from #2 at index
    // 0 to #501 at index 499.
    for (int i = 0; i < 501; ++i) {
        KVX_MSG m = frame(1, static_cast<unsigned>(i), {});
        store.append(MESSAGE_RECEIVED, "", &m);
    }
    EXPECT_EQ(store.size(), 500);
    EXPECT_EQ(line(store, 0).substr(0, 5), "#2 SD");
    EXPECT_EQ(line(store, 499).substr(0, 7), "#501 SD");

    // The clone belongs to the caller. It must have rows of its own, because the original is
    // cleared below and the copy still has to report 500.
    std::unique_ptr<IMessageBufferModel> copy(store.clone());
    EXPECT_EQ(copy->size(), 500);
    EXPECT_EQ(line(*copy, 0), line(store, 0));
    EXPECT_EQ(line(*copy, 499), line(store, 499));

    // Clearing also starts the numbering again, so the next line is #1 and not #502.
    store.clear();
    EXPECT_EQ(store.size(), 0);
    KVX_MSG m = frame(1, 1, {});
    store.append(MESSAGE_RECEIVED, "", &m);
    EXPECT_EQ(line(store, 0).substr(0, 3), "#1 ");
    EXPECT_EQ(copy->size(), 500);
}

// Checks where each selected part of a message lands in the 64-bit object key, one part at a time
// and then combined.
TEST(MsgBuffer, MakeHashBits)
{
    struct Case {
        message_dir_t dir;
        KVX_MSG msg;
        unsigned short settings;
        uint64_t key;
    };
    // Settings bit 0x8000 puts the direction in bit 63, 0x4000 the identifier from bit 34, 0x2000
    // the length from bit 30, 0x1000 the extended flag in bit 29 and 0x0800 the remote flag in bit
    // 28. Data byte k is selected by 0x0008 << k, so byte 7 is 0x0400. A 29-bit identifier ends at
    // bit 62, while the 30-bit one below reaches bit 63, the direction's place. Only three data
    // bytes have room: with four selected, 0x77 leaves no trace in the key.
    const std::vector<Case> cases = {
        {MESSAGE_SENT, frame(1, 0, {}), 0x8000, uint64_t(1) << 63},
        {MESSAGE_SENT, frame(1, 0, {}), 0x7800, 0},
        {MESSAGE_RECEIVED, frame(16, 0x1FFFFFFF, {}), 0x4000, uint64_t(0x1FFFFFFF) << 34},
        {MESSAGE_RECEIVED, frame(1, 0x3FFFFFFF, {}), 0x4000, uint64_t(0x3FFFFFFF) << 34},
        {MESSAGE_RECEIVED, frame(1, 0, {}, 0, 0, 8), 0x2000, uint64_t(8) << 30},
        {MESSAGE_RECEIVED, frame(16, 0, {}), 0x1000, uint64_t(1) << 29},
        {MESSAGE_RECEIVED, frame(17, 0, {}), 0x1800, (uint64_t(1) << 29) | (uint64_t(1) << 28)},
        {MESSAGE_RECEIVED, frame(8, 0, {}), 0x1800, uint64_t(1) << 28},
        {MESSAGE_RECEIVED, frame(1, 0, {}), 0x1800, 0},
        // Bytes 1, 3, 4 and 6 selected: the first three go to 20, 12 and 4.
        {MESSAGE_RECEIVED, frame(1, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
         0x0008 << 1 | 0x0008 << 3 | 0x0008 << 4 | 0x0008 << 6,
         (uint64_t(0x22) << 20) | (uint64_t(0x44) << 12) | (uint64_t(0x55) << 4)},
        // A selected byte counts whatever the length.
        {MESSAGE_RECEIVED, frame(1, 0, {0, 0, 0, 0, 0, 0, 0, 0x9A}, 0, 0, 0), 0x0400, uint64_t(0x9A) << 20},
        {MESSAGE_SENT, frame(16, 0x123, {}, 0, 0, 2), 0xF800,
         (uint64_t(1) << 63) | (uint64_t(0x123) << 34) | (uint64_t(2) << 30) | (uint64_t(1) << 29)},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ObjectMessageBufferModel::makeHash(cases[i].dir, &cases[i].msg, cases[i].settings), cases[i].key)
            << i;
}

TEST(MsgBuffer, ObjectsCountPeriodAndOrder)
{
    ObjectMessageBufferModel store;
    // The default selects direction, identifier, length and both type flags but no data byte, so
    // frames that differ only in their data share one object.
    EXPECT_EQ(store.getSettings(), 0xF800);
    // The same identifier at 10.25 s and 11.5 s: the second frame raises the count to 2, replaces
    // the data and gives a period of 1.25 s. A first frame has no predecessor and shows 0.000000.
    KVX_MSG a1 = frame(1, 0x200, {1}, 10, 250000000);
    KVX_MSG a2 = frame(1, 0x200, {2}, 11, 500000000);
    KVX_MSG b = frame(1, 0x100, {3}, 12, 0);
    KVX_MSG tx = frame(1, 0x050, {4}, 12, 0);
    // A bus error does not become an object, which is why the size below is 3 after five appends.
    KVX_MSG be = record(23, {1, 0, 0, 0, 0});
    store.append(MESSAGE_RECEIVED, "", &a1);
    EXPECT_EQ(line(store, 0), "#1        SD Rx    0.000000 Id: 00000200, Length: 1, Data: 01");
    store.append(MESSAGE_RECEIVED, "", &a2);
    store.append(MESSAGE_RECEIVED, "", &b);
    store.append(MESSAGE_SENT, "", &tx);
    store.append(MESSAGE_RECEIVED, "", &be);
    ASSERT_EQ(store.size(), 3);
    // Rows follow the key, not the order of arrival: 0x100 comes before 0x200 although it came
    // later, and the sent frame is last despite its lower identifier because its direction bit is
    // the highest one.
    EXPECT_EQ(line(store, 0), "#1        SD Rx    0.000000 Id: 00000100, Length: 1, Data: 03");
    EXPECT_EQ(line(store, 1), "#2        SD Rx    1.250000 Id: 00000200, Length: 1, Data: 02");
    EXPECT_EQ(line(store, 2), "#1        SD Tx    0.000000 Id: 00000050, Length: 1, Data: 04");

    std::unique_ptr<IMessageBufferModel> copy(store.clone());
    ASSERT_EQ(copy->size(), 3);
    // The clone keeps the count and the newest data, but its period reads 0.000000 where the
    // original showed 1.250000.
    EXPECT_EQ(line(*copy, 1), "#2        SD Rx    0.000000 Id: 00000200, Length: 1, Data: 02");
    store.clear();
    EXPECT_EQ(store.size(), 0);
}

// Thousands of objects (a full bus of distinct identifiers): each message
// finds its own object again, and the lines stay in key order.
TEST(MsgBuffer, ThousandsOfObjectsEachCountedOnItsOwn)
{
    ObjectMessageBufferModel store;
    const unsigned objects = 5000;
    // 7919 and 5000 have no common factor, so each pass meets every identifier from 0 to 4999
    // exactly once, in scattered order. The pass number is the time in seconds, so after three
    // passes each object shows count 3 and period 1.
    for (int pass = 1; pass <= 3; ++pass)
        for (unsigned i = 0; i < objects; ++i) {
            // Identifiers in an order other than the keys'.
            KVX_MSG m = frame(16, (i * 7919u) % objects, {static_cast<unsigned char>(i & 1)}, pass, 0);
            store.append(MESSAGE_RECEIVED, "", &m);
        }
    ASSERT_EQ(store.size(), static_cast<int>(objects));
    EXPECT_EQ(line(store, 0), "#3        XD Rx    1.000000 Id: 00000000, Length: 1, Data: 00");
    // Identifier 4999 is 0x1387. The factor is odd and 5000 is even, so the identifier is odd
    // exactly when i is, and the data byte here must be 01.
    EXPECT_EQ(line(store, 4999), "#3        XD Rx    1.000000 Id: 00001387, Length: 1, Data: 01");
    store.clear();
    KVX_MSG again = frame(1, 5, {});
    store.append(MESSAGE_RECEIVED, "", &again);
    ASSERT_EQ(store.size(), 1);
    EXPECT_EQ(line(store, 0), "#1        SD Rx    0.000000 Id: 00000005, Length: 0, Data:");
}

TEST(MsgBuffer, ObjectPeriodOverTwoHoursDoesNotWrap)
{
    ObjectMessageBufferModel store;
    KVX_MSG first = frame(1, 1, {}, 100, 0);
    // 7200 s are 7,200,000,000 microseconds, more than the 4,294,967,295 an unsigned 32-bit count
    // can hold. The extra 1000 ns show that the last decimal is kept too.
    KVX_MSG second = frame(1, 1, {}, 100 + 7200, 1000);
    store.append(MESSAGE_RECEIVED, "", &first);
    store.append(MESSAGE_RECEIVED, "", &second);
    EXPECT_EQ(line(store, 0), "#2        SD Rx 7200.000001 Id: 00000001, Length: 0, Data:");
}

TEST(MsgBuffer, MaxStringLength)
{
    ListMessageBufferModel store(1, 0);
    // The store is empty, so the length depends on the number mode alone and not on the rows
    // present.
    EXPECT_EQ(store.getMaxStringLength(), 97);
    store.setDisplayDecimal(true);
    EXPECT_EQ(store.getMaxStringLength(), 107);
}

// Two appenders (receive and send thread) and a GUI thread that clones and
// reads; run under ThreadSanitizer in a TSan build.
TEST(MsgBuffer, TwoAppendersOneCloner)
{
    // Both stores are shared by all three threads with no lock in the test, so the locking has to
    // be in the stores.
    ListMessageBufferModel list(500, 0);
    ObjectMessageBufferModel objects;
    auto producer = [&](message_dir_t dir) {
        for (int i = 0; i < 20000; ++i) {
            KVX_MSG m = frame(1, static_cast<unsigned>(i % 64), {static_cast<unsigned char>(i)});
            list.append(dir, "Name", &m);
            objects.append(dir, "", &m);
        }
    };
    std::thread rx(producer, MESSAGE_RECEIVED);
    std::thread tx(producer, MESSAGE_SENT);
    for (int i = 0; i < 200; ++i) {
        // The first clones may be taken before anything was appended. Row -1 or row 0 is then out
        // of range, the text stays as it is and the return value does not matter here.
        std::unique_ptr<IMessageBufferModel> a(list.clone());
        std::unique_ptr<IMessageBufferModel> b(objects.clone());
        wxString text;
        a->getElement(a->size() - 1, text);
        b->getElement(0, text);
    }
    // The final counts are read only after both appenders have ended.
    rx.join();
    tx.join();
    EXPECT_EQ(list.size(), 500);
    // Two threads with 20000 appends each must end at #40000; a number lost or given twice would
    // change it. The 64 identifiers in two directions make the 128 objects.
    EXPECT_EQ(line(list, 499).substr(0, 7), "#40000 ");
    EXPECT_EQ(objects.size(), 128);
}
