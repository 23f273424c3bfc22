// Every source of the values of a sent frame through the two places where a
// frame's data is built from values: the frame maker of the replay sources
// and the signal encoder. A value its byte or field cannot hold is refused
// there, whatever its source, and never leaves as its low bits; what is
// taken leaves as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <w32/testing.h>

#include "replay/MfScriptCanRecordProvider.h"
#include "replay/ReplayText.h"
#include "replay/TraceCanRecordProvider.h"
#include "signals/Message.h"

using namespace tarnix;
using tarnix::signals::Signal;
using tarnix::utils::CanRecord;
namespace fs = std::filesystem;

namespace {

const std::string kRefused = "refused";

std::string dataBytes(const KVX_CAN_MSG& f, unsigned length)
{
    std::string s;
    char buf[8];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", f.msg[i]);
        s += buf;
    }
    return s;
}

// A line of a message script, as the script's load reads it.
std::string script(const std::string& line)
{
    CanRecord r;
    bool isRecord = false;
    if (utils::MfScriptCanRecordProvider::parseLine(line, r, isRecord) != 0 || !isRecord)
        return kRefused;
    return dataBytes(r.getFrame(), r.getFrame().length);
}

// A trace of one frame line with these data tokens, loaded and replayed as
// the player does: a refused line is also counted among the damaged lines.
std::string traceLine(const fs::path& dir, unsigned length, const std::string& data)
{
    const fs::path p = dir / "values.trace";
    std::ofstream(p, std::ios::binary) << "Start trace on 2012-Jan-05 10:00:00\r\n"
                                       << "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                                       << "Rx SD 000000000 010000000 0x00000102 " << length << " " << data << "\r\n"
                                       << "Stop trace\r\n";
    utils::TraceCanRecordProvider provider(true, true);
    if (provider.initRecordProvider(p.string()) != 0)
        return "not loaded";
    const uint64_t damaged = provider.getSkippedLines().count;
    CanRecord r;
    if (provider.getNextRecord(r) != 0 || r.getFrame().id != 1)
        return "no first frame";
    const int code = provider.getNextRecord(r);
    if (code != 0)
        return damaged == 1 ? kRefused : "refused but not counted";
    return damaged == 0 ? dataBytes(r.getFrame(), r.getFrame().length) : "sent and counted";
}

// The data fields of the send window: hexadecimal without a prefix, handed
// to the frame maker as the window does.
std::string sendWindow(std::initializer_list<const char*> fields)
{
    std::string tokens;
    for (const char* f : fields)
        tokens += std::string(" x") + f;
    KVX_CAN_MSG frame;
    if (!utils::replaytext::makeFrame("0x102", static_cast<unsigned>(fields.size()), tokens, false, false, frame))
        return kRefused;
    return dataBytes(frame, frame.length);
}

// A signal of its own message of two bytes, in its second byte (16 bits: both).
struct Field {
    unsigned length = 8;
    Signal::SourceFormat format = Signal::FORMAT_UNSIGNED;
    double min = 0, max = 255;
    double divider = 1;
};

// A value set by a control or typed into a signal list (setValue), then the
// list's frame built as its send task builds it.
std::string signalValue(const Field& field, double value)
{
    auto message = signals::Message::Create("M", 0x102, 2, 0, false);
    boost::shared_ptr<signals::SignalList> list;
    message->getListByCount(0, &list);
    auto signal =
        list->newSignal("s", "", 2, 0, field.length, field.format, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 0);
    signal->setLimits(field.min, field.max);
    signal->setDivider(field.divider);
    double before = 0;
    signal->getValue(&before);
    if (!signal->setValue(value)) {
        double after = 1;
        signal->getValue(&after);
        return after == before ? kRefused : "refused but changed";
    }
    KVX_CAN_MSG frame{};
    if (!list->toCanMsg(frame))
        return "taken but not built";
    return dataBytes(frame, 2);
}

// A value entered in the layout editor's list of a choice control: asked of
// the signal (takes) before the line is entered, as the choice will set it.
std::string layoutValue(const Field& field, double value)
{
    auto signal =
        Signal::Create("s", "", 2, 0, field.length, field.format, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 0);
    signal->setLimits(field.min, field.max);
    signal->setDivider(field.divider);
    if (!signal->takes(value))
        return kRefused;
    return signalValue(field, value);
}

} // namespace

TEST(FrameValues, EverySourceThroughTheFrameBuilder)
{
    w32::testing::TempDir temp{"tarnix_frame_values"};
    const fs::path dir = temp.root();
    Field u8;
    Field u8max100;
    u8max100.max = 100;
    Field u8wide;
    u8wide.max = 1000; // limits wider than the field
    Field s8;
    s8.format = Signal::FORMAT_TWOS_COMPLEMENT;
    s8.min = -1000;
    s8.max = 1000;
    Field sm8 = s8;
    sm8.format = Signal::FORMAT_SIGN_N_MAGNITUDE;
    Field u4;
    u4.length = 4;
    Field u16;
    u16.length = 16;
    u16.max = 1e6;
    Field tenths = u8wide;
    tenths.divider = 10; // 0.1 a step: 25.5 the most

    struct Row {
        const char* source;
        std::function<std::string()> send;
        std::string sent;
    };
    const Row rows[] = {
        {"script D 0x102 1 0x1AB", [] { return script("D 0x102 1 0x1AB"); }, kRefused},
        {"script D 0x103 1 300", [] { return script("D 0x103 1 300"); }, kRefused},
        {"script D 0x10A 2 0xFFF 0x01", [] { return script("D 0x10A 2 0xFFF 0x01"); }, kRefused},
        {"script D 0x10A 2 0xFF 0x01", [] { return script("D 0x10A 2 0xFF 0x01"); }, "FF 01"},
        {"script decimal 255", [] { return script("D 0x103 1 255"); }, "FF"},
        {"script decimal 256", [] { return script("D 0x103 1 256"); }, kRefused},
        {"trace data 0x1AB", [&] { return traceLine(dir, 1, " 0x1AB"); }, kRefused},
        {"trace data 0xABCD", [&] { return traceLine(dir, 1, " 0xABCD"); }, kRefused},
        {"trace data 0xAB 0x01", [&] { return traceLine(dir, 2, " 0xAB 0x01"); }, "AB 01"},
        {"decimal trace data 255", [&] { return traceLine(dir, 1, " 255"); }, "FF"},
        {"decimal trace data 256", [&] { return traceLine(dir, 1, " 256"); }, kRefused},
        {"send window 1AB", [] { return sendWindow({"1AB"}); }, kRefused},
        {"send window FF 0",
         [] {
             return sendWindow({"FF", "0"});
         },
         "FF 00"},
        {"send window G1", [] { return sendWindow({"G1"}); }, kRefused},
        {"signal list 300, limits to 1000, 8 bits", [&] { return signalValue(u8wide, 300); }, kRefused},
        {"signal list 255, limits to 1000, 8 bits", [&] { return signalValue(u8wide, 255); }, "00 FF"},
        {"signal list 101 over the maximum 100", [&] { return signalValue(u8max100, 101); }, kRefused},
        {"signal list 25.6 in tenths of 8 bits", [&] { return signalValue(tenths, 25.6); }, kRefused},
        {"signal list 25.5 in tenths of 8 bits", [&] { return signalValue(tenths, 25.5); }, "00 FF"},
        {"dashboard choice 300 on 8 bits, maximum 100", [&] { return signalValue(u8max100, 300); }, kRefused},
        {"dashboard choice 100 on 8 bits, maximum 100", [&] { return signalValue(u8max100, 100); }, "00 64"},
        {"dashboard choice -1 on unsigned 8 bits", [&] { return signalValue(u8wide, -1); }, kRefused},
        {"dashboard toggle on value 16 on 4 bits", [&] { return signalValue(u4, 16); }, kRefused},
        {"dashboard toggle off value 15 on 4 bits", [&] { return signalValue(u4, 15); }, "00 0F"},
        {"dashboard slider -128 two's complement", [&] { return signalValue(s8, -128); }, "00 80"},
        {"dashboard slider -129 two's complement", [&] { return signalValue(s8, -129); }, kRefused},
        {"dashboard slider 128 two's complement", [&] { return signalValue(s8, 128); }, kRefused},
        {"dashboard slider -127 sign and magnitude", [&] { return signalValue(sm8, -127); }, "00 FF"},
        {"dashboard slider -128 sign and magnitude", [&] { return signalValue(sm8, -128); }, kRefused},
        {"dashboard slider 65535 on 16 bits", [&] { return signalValue(u16, 65535); }, "FF FF"},
        {"dashboard slider 65536 on 16 bits", [&] { return signalValue(u16, 65536); }, kRefused},
        {"layout value list 300 on 8 bits", [&] { return layoutValue(u8wide, 300); }, kRefused},
        {"layout value list 255 on 8 bits", [&] { return layoutValue(u8wide, 255); }, "00 FF"},
        {"layout value list -1 on unsigned 8 bits", [&] { return layoutValue(u8wide, -1); }, kRefused},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.send(), row.sent) << row.source;
}

// A value that reached the signal another way (its database's default, a
// decoder of a wider field) is not encoded as its low bits either: the list's
// frame is not built, and its send task sends nothing.
TEST(FrameValues, TheEncoderRefusesAValueTheFieldCannotHold)
{
    auto message = signals::Message::Create("M", 0x102, 2, 0, false);
    boost::shared_ptr<signals::SignalList> list;
    message->getListByCount(0, &list);
    auto signal =
        list->newSignal("s", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 300);
    KVX_CAN_MSG frame{};
    frame.msg[1] = 0x5A;
    EXPECT_FALSE(signal->encode(300, frame));
    EXPECT_EQ(frame.msg[1], 0x5A); // unchanged
    EXPECT_FALSE(list->toCanMsg(frame));
    EXPECT_EQ(frame.msg[1], 0);
    signal->updateValue(44.0);
    EXPECT_TRUE(list->toCanMsg(frame));
    EXPECT_EQ(frame.msg[1], 44);
}
