// The signal model: bit layouts, signs and scalings both ways, limits and
// value types, notification, multiplexing, time-outs and the document keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <w32/clock.h>

#include "serializer/Serializer.h"
#include "signals/Message.h"

using namespace tarnix::signals;
using tarnix::serializer::Serializer;

namespace {

using F = Signal::SourceFormat;
using E = Signal::Endianess;

// Factor and offset stay at their defaults, under which a raw value and the signal's value are the
// same number. The last argument of Create is the default value, here 0.
boost::shared_ptr<Signal> make(unsigned byte, unsigned bit, unsigned length, F format, E endian,
                               Signal::Type type = Signal::TYPE_DOUBLE)
{
    auto s = Signal::Create("s", "", byte, bit, length, format, type, endian, 0);
    // The default limits would clamp: a decoded 400 comes out as 255. This range is wide enough
    // for the largest 32-bit raw value, 4294967295.
    s->setLimits(-1e12, 1e12);
    return s;
}

// Works through the signal's stored value, so the signal still holds `value` afterwards. The frame
// starts zeroed, which lets callers compare the bytes the signal does not cover with 0.
KVX_CAN_MSG encode(Signal& s, double value)
{
    s.updateValue(value);
    KVX_CAN_MSG f{};
    s.getValue(f);
    return f;
}

// Reads back what the signal holds after the frame. A frame that yields no value leaves a fresh
// signal at its default, as the 33-bit signal below shows with 7.
double decode(Signal& s, const KVX_CAN_MSG& f)
{
    s.updateValue(f);
    double v;
    s.getValue(&v);
    return v;
}

// Takes all eight data bytes whatever the frame's length says, so a stray write behind the signal
// shows up in a comparison too.
std::vector<uint8_t> bytes(const KVX_CAN_MSG& f) { return std::vector<uint8_t>(f.msg, f.msg + 8); }

// The counts are atomic because the stress test inputs frames on one thread while another checks
// for time-outs, so callbacks can come from both.
struct Counter : listeners::SignalListener {
    std::atomic<int> changes{0}, timeouts{0};
    void valueChanged(boost::shared_ptr<Signal>) override { ++changes; }
    void signalTimeout(boost::shared_ptr<Signal>) override { ++timeouts; }
};

// Shared by the timed tests and not set back between them, so they move it forward by steps and do
// not rely on its absolute value. It is atomic because the stress test advances it on the receiver
// thread while the other thread checks for time-outs.
std::atomic<ULONGLONG> g_signalsTick{1000000};
ULONGLONG signalsTick() { return g_signalsTick.load(); }

// A message of one list with a period of 100 ms and one signal at `byte`, on
// the test's tick, counting the signal's time-outs; its frame has been input once.
struct TimedMessage {
    explicit TimedMessage(unsigned byte)
    {
        // Must come before the first input: the time-out is measured from the tick at which the
        // list's last frame came in.
        W32SetTickSource(signalsTick);
        m = Message::Create("t", 0x10, 1, 100, false);
        boost::shared_ptr<SignalList> list;
        EXPECT_TRUE(m->getListByCount(0, &list));
        s = list->newSignal("s", "", byte, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
        s->registerListener(&c);
        f.id = 0x10;
        f.length = 1;
        m->input(f);
    }
    ~TimedMessage()
    {
        // The members go in reverse order of declaration, so the counter dies before the signal
        // and the message. Without this call the signal would still hold a pointer to it. Clearing
        // the tick source afterwards keeps the fake tick out of later tests.
        s->unregisterListener(&c);
        W32SetTickSource(nullptr);
    }
    boost::shared_ptr<SignalList> list() const
    {
        boost::shared_ptr<SignalList> l;
        m->getListByCount(0, &l);
        return l;
    }
    boost::shared_ptr<Message> m;
    boost::shared_ptr<Signal> s;
    Counter c;
    KVX_CAN_MSG f{};
};

} // namespace

// Bytes count from 1. For Motorola the byte and bit place the lowest bit, and higher bits run on
// into the byte before: 0xABC at byte 2 puts 0xBC in msg[1] and 0x0A in msg[0]. For Intel the byte
// is the last one the length fills, rounded up to whole bytes: 12 bits at byte 2 start in msg[0],
// while 8 bits at byte 2, bit 4 start in msg[1] and spill into msg[2].
TEST(Signal, LayoutExamples)
{
    using B = std::vector<uint8_t>;
    struct Case {
        unsigned byte, bit, length;
        E endian;
        double raw;
        B expected;
    };
    const Case cases[] = {
        {2, 0, 16, Signal::ENDIAN_MOTOROLA, 0x1234, B{0x12, 0x34, 0, 0, 0, 0, 0, 0}},
        {2, 0, 16, Signal::ENDIAN_INTEL, 0x1234, B{0x34, 0x12, 0, 0, 0, 0, 0, 0}},
        {2, 0, 12, Signal::ENDIAN_MOTOROLA, 0xABC, B{0x0A, 0xBC, 0, 0, 0, 0, 0, 0}},
        {2, 0, 12, Signal::ENDIAN_INTEL, 0xABC, B{0xBC, 0x0A, 0, 0, 0, 0, 0, 0}},
        {2, 4, 8, Signal::ENDIAN_MOTOROLA, 0xFF, B{0x0F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {2, 4, 8, Signal::ENDIAN_INTEL, 0xFF, B{0, 0xF0, 0x0F, 0, 0, 0, 0, 0}},
        {1, 4, 8, Signal::ENDIAN_MOTOROLA, 0xFF, B{0xF0, 0, 0, 0, 0, 0, 0, 0}}, // stops at d[0]
        {8, 4, 8, Signal::ENDIAN_INTEL, 0xFF, B{0, 0, 0, 0, 0, 0, 0, 0xF0}}, // stops at d[7]
    };
    // The two last rows run off the data: only the low four bits of 0xFF fit, giving 0xF0, and the
    // rest is dropped without touching another byte.
    for (const Case& c : cases) {
        auto s = make(c.byte, c.bit, c.length, Signal::FORMAT_UNSIGNED, c.endian);
        EXPECT_EQ(bytes(encode(*s, c.raw)), c.expected) << c.byte << ":" << c.bit << "/" << c.length;
    }
    // Not set: decoded as Intel, encoded as Motorola.
    auto unset = make(2, 0, 16, Signal::FORMAT_UNSIGNED, Signal::ENDIAN_NONE);
    EXPECT_EQ(bytes(encode(*unset, 0x1234)), (B{0x12, 0x34, 0, 0, 0, 0, 0, 0}));
    KVX_CAN_MSG f{};
    f.msg[0] = 0x34;
    f.msg[1] = 0x12;
    EXPECT_EQ(decode(*unset, f), 0x1234);
}

TEST(Signal, SignsAndScalings)
{
    struct Case {
        F format;
        double value;
        uint8_t raw;
        double decodedFromFE;
    };
    // The same byte means something else in each format. For -2, sign and magnitude sets the top
    // bit over 2 (0x82), one's complement inverts 0x02 (0xFD) and two's complement adds one to
    // that (0xFE). Read the other way, 0xFE is the sign with 0x7E, so -126, or the inverse of
    // 0x01, so -1.
    const Case cases[] = {
        {Signal::FORMAT_UNSIGNED, 254, 0xFE, 254},
        {Signal::FORMAT_SIGN_N_MAGNITUDE, -2, 0x82, -126},
        {Signal::FORMAT_ONES_COMPLEMENT, -2, 0xFD, -1},
        {Signal::FORMAT_TWOS_COMPLEMENT, -2, 0xFE, -2},
    };
    for (const Case& c : cases) {
        auto s = make(1, 0, 8, c.format, Signal::ENDIAN_INTEL);
        EXPECT_EQ(encode(*s, c.value).msg[0], c.raw) << c.format;
        KVX_CAN_MSG f{};
        f.msg[0] = 0xFE;
        EXPECT_EQ(decode(*s, f), c.decodedFromFE) << c.format;
    }
    // 0.5 per bit from -40.
    auto temp = make(1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::ENDIAN_INTEL);
    temp->setMultiplier(0.5);
    temp->setOffset(-40);
    KVX_CAN_MSG f{};
    f.msg[0] = 200;
    // Decoding multiplies first and then adds the offset: 200 * 0.5 - 40 = 60. Encoding undoes it
    // in reverse: (60 + 40) / 0.5 = 200.
    EXPECT_EQ(decode(*temp, f), 60);
    EXPECT_EQ(encode(*temp, 60).msg[0], 200);
    // 0.7 over 0.1 is just below 7: Intel rounds, Motorola truncates.
    for (E e : {Signal::ENDIAN_INTEL, Signal::ENDIAN_MOTOROLA}) {
        auto tenth = make(1, 0, 8, Signal::FORMAT_UNSIGNED, e);
        tenth->setMultiplier(0.1);
        EXPECT_EQ(encode(*tenth, 0.7).msg[0], e == Signal::ENDIAN_INTEL ? 7 : 6);
    }
    struct Round {
        E endian;
        double value;
        int8_t raw;
    };
    // Intel rounds a half upwards, not away from zero: 2.5 gives 3 but -2.5 gives -2. Motorola
    // drops the fraction towards zero, so -2.9 also gives -2.
    for (const Round& r : {Round{Signal::ENDIAN_INTEL, 2.5, 3}, Round{Signal::ENDIAN_INTEL, -2.5, -2},
                           Round{Signal::ENDIAN_MOTOROLA, 2.9, 2}, Round{Signal::ENDIAN_MOTOROLA, -2.9, -2}}) {
        auto s = make(1, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, r.endian);
        EXPECT_EQ(static_cast<int8_t>(encode(*s, r.value).msg[0]), r.raw) << r.value;
    }
    auto real = make(4, 0, 32, Signal::FORMAT_IEEE754, Signal::ENDIAN_INTEL);
    const KVX_CAN_MSG one5 = encode(*real, 1.5);
    uint32_t pattern;
    // Copying the bytes reads them in the host's order, which matches the Intel layout on a
    // little-endian machine. 32 bits at byte 4 fill msg[0] to msg[3].
    std::memcpy(&pattern, one5.msg, 4);
    EXPECT_EQ(pattern, 0x3FC00000u);
    EXPECT_EQ(decode(*real, one5), 1.5);
}

TEST(Signal, EveryLayoutRoundTrips)
{
    const F formats[] = {Signal::FORMAT_UNSIGNED, Signal::FORMAT_SIGN_N_MAGNITUDE, Signal::FORMAT_ONES_COMPLEMENT,
                         Signal::FORMAT_TWOS_COMPLEMENT, Signal::FORMAT_IEEE754};
    for (F format : formats)
        for (E endian : {Signal::ENDIAN_INTEL, Signal::ENDIAN_MOTOROLA})
            for (unsigned length : {1u, 7u, 8u, 12u, 16u, 32u})
                for (unsigned bit : {0u, 4u})
                    for (unsigned byte = 1; byte <= 8; ++byte) {
                        // The floating-point format is a 32-bit single, so other lengths have no
                        // meaning for it.
                        if (format == Signal::FORMAT_IEEE754 && length != 32)
                            continue;
                        // Inside the data bytes only.
                        bool inside = true;
                        // Asks for the place of each bit until one falls outside the data. Such a
                        // layout loses bits when encoded, as the 0xF0 rows of LayoutExamples show,
                        // and could not give its value back. The positions themselves are not
                        // used.
                        for (unsigned i = 0; i < length; ++i) {
                            int at, b;
                            inside =
                                inside && bitPosition(endian == Signal::ENDIAN_MOTOROLA, byte, bit, length, i, &at, &b);
                        }
                        if (!inside)
                            continue;
                        auto s = make(byte, bit, length, format, endian);
                        const bool signedForm = format != Signal::FORMAT_UNSIGNED && format != Signal::FORMAT_IEEE754;
                        // For 12 bits the top is 4095, and half of it rounded down, 2047, is the
                        // largest magnitude for a signed format. All three signed formats hold
                        // -2047; the extra -2048 of two's complement is left out because the other
                        // two cannot hold it.
                        const double top = length == 32 ? 4294967295.0 : std::ldexp(1.0, length) - 1;
                        const double maxValue = format == Signal::FORMAT_IEEE754 ? 16777216.0 // exact in single
                                                : signedForm                     ? std::floor(top / 2)
                                                                                 : top;
                        // The small fraction is a float literal, so the double made from it is
                        // exactly a single and can be compared for equality after the round trip.
                        const double values[] = {0, 1, maxValue, signedForm ? -maxValue : maxValue,
                                                 format == Signal::FORMAT_IEEE754 ? -1.25e-3f : 0.0};
                        for (double v : values) {
                            // One signed bit is all sign and has no room for a magnitude, so only
                            // 0 can be tried.
                            if (length == 1 && signedForm && v != 0)
                                continue;
                            const KVX_CAN_MSG f = encode(*s, v);
                            // A second signal does the decoding, because the first still holds the
                            // value and would pass even if the frame were ignored.
                            auto back = make(byte, bit, length, format, endian);
                            EXPECT_EQ(decode(*back, f), v) << "format " << format << " endian " << endian << " len "
                                                           << length << " bit " << bit << " byte " << byte;
                        }
                    }
}

TEST(Signal, LimitsTypesAndNotification)
{
    // Made with Create directly, since make() would replace the default limits this test is about.
    auto s = Signal::Create("s", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 0);
    s->setMultiplier(2);
    KVX_CAN_MSG f{};
    f.msg[0] = 200; // 400
    EXPECT_EQ(decode(*s, f), 255); // the default limits
    s->setLimits(10, 1000);
    f.msg[0] = 1; // 2
    // The limits apply to the scaled value, not to the raw one: raw 1 becomes 2 and is then raised
    // to 10.
    EXPECT_EQ(decode(*s, f), 10);

    auto u = Signal::Create("u", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    u->setMultiplier(3.9);
    f.msg[0] = 1;
    EXPECT_EQ(decode(*u, f), 3);
    auto i =
        Signal::Create("i", "", 1, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0);
    i->setMultiplier(3.9);
    i->setLimits(-10, 10);
    f.msg[0] = 0xFF; // -1
    // Integer types cut towards zero after scaling: -1 * 3.9 = -3.9 gives -3, not -4. The limits
    // of -10 and 10 leave it alone.
    EXPECT_EQ(decode(*i, f), -3);
    auto none = Signal::Create("n", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_NONE, Signal::ENDIAN_INTEL, 7);
    f.msg[0] = 1;
    // A signal without a type takes nothing from a frame and stays at its default of 7, although
    // the raw byte is 1.
    EXPECT_EQ(decode(*none, f), 7);
    auto tooLong =
        Signal::Create("l", "", 1, 0, 33, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 7);
    // 33 bits is one more than a signal can have. Decoding then keeps the default, and encoding
    // writes no bit even though a value was set.
    EXPECT_EQ(decode(*tooLong, f), 7);
    EXPECT_EQ(bytes(encode(*tooLong, 1)), std::vector<uint8_t>(8, 0));

    Counter c;
    auto n = Signal::Create("n", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    n->registerListener(&c);
    f.msg[0] = 5;
    n->updateValue(f);
    n->updateValue(f);
    EXPECT_EQ(c.changes, 1); // the same value again: no news
    n->setShowUnchanged(true);
    n->updateValue(f);
    EXPECT_EQ(c.changes, 2);
    // Switched off again so that the next notification can only come from the time-out and not
    // from this setting.
    n->setShowUnchanged(false);
    n->updateTimeout();
    EXPECT_EQ(c.timeouts, 1);
    n->updateValue(f); // after a time-out the old value counts as news
    EXPECT_EQ(c.changes, 3);
    EXPECT_TRUE(n->unregisterListener(&c));
    // The result tells whether the listener was registered, so a second removal gives false.
    EXPECT_FALSE(n->unregisterListener(&c));
    n->updateValue(9.0);
    EXPECT_EQ(c.changes, 3);

    auto twin = Signal::Create("n", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    // The same arguments to Create do not make two signals equal.
    EXPECT_FALSE(*twin == *n);
    EXPECT_TRUE(*n == *n);
}

TEST(Message, MultiplexingAndValidity)
{
    // After the identifier come the frame length and then the multiplexer's start bit, byte and
    // length: here the field is the whole of msg[0].
    auto m = Message::CreateMuxed("m", 0x100, 8, 0, 1, 8);
    auto one = m->newList("one", 1, 100, true);
    auto two = m->newList("two", 2, 100, true);
    // Both signals lie in msg[1] on purpose: only the multiplexer value decides which of them a
    // frame updates.
    auto a = one->newSignal("a", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    auto b = two->newSignal("b", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    KVX_CAN_MSG f{};
    f.id = 0x100;
    f.length = 8;
    f.msg[0] = 2;
    f.msg[1] = 42;
    m->input(f);
    double v;
    b->getValue(&v);
    EXPECT_EQ(v, 42);
    a->getValue(&v);
    EXPECT_EQ(v, 0);
    f.msg[0] = 3;
    f.msg[1] = 7;
    // No list has the multiplexer value 3, so the frame changes neither signal: the 42 stays and
    // the 7 is not taken.
    m->input(f);
    b->getValue(&v);
    EXPECT_EQ(v, 42);
    // The value 1 does select the first list, so only the length can keep the 7 in msg[1] from
    // reaching its signal.
    f.msg[0] = 1;
    f.length = 7; // another length: not this message
    m->input(f);
    a->getValue(&v);
    EXPECT_EQ(v, 0);

    // The frame of a list: its signals, then the multiplexer field over them.
    KVX_CAN_MSG out{};
    one->toCanMsg(out);
    m->toCanMsg(out, one->getMuxValue());
    EXPECT_EQ(out.id, 0x100u);
    EXPECT_EQ(out.length, 8);
    EXPECT_EQ(out.msg[0], 1);
    // A field crossing a byte boundary reads back as written.
    auto wide = Message::CreateMuxed("w", 0x200, 8, 4, 2, 12);
    wide->newList("x", 0xABC, 0, false);
    auto y = wide->newList("y", 0x123, 0, false);
    auto ys = y->newSignal("ys", "", 8, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    ys->updateValue(9.0);
    KVX_CAN_MSG w{};
    y->toCanMsg(w);
    wide->toCanMsg(w, 0x123);
    // Set back to 0 so that the 9 read afterwards must have come from the frame, which needs the
    // 12-bit field to select this list again.
    ys->updateValue(0.0);
    wide->input(w);
    ys->getValue(&v);
    EXPECT_EQ(v, 9);

    EXPECT_TRUE(m->isMuxValid());
    struct Mux {
        uint8_t bit, byte, len, length;
    };
    // In turn: a byte beyond the frame, an empty field, one longer than 32 bits, a start bit past
    // 7, and byte 5 of a frame with only 4.
    for (const Mux& x : {Mux{0, 9, 8, 8}, Mux{0, 1, 0, 8}, Mux{0, 1, 33, 8}, Mux{8, 1, 8, 8}, Mux{0, 5, 8, 4}})
        EXPECT_FALSE(Message::CreateMuxed("x", 1, x.length, x.bit, x.byte, x.len)->isMuxValid());
    EXPECT_FALSE(Message::Create("p", 1, 8, 0, false)->isMuxValid());

    boost::shared_ptr<Signal> found;
    // A qualified name is list, colon, signal, and the signal is looked for in that list only.
    EXPECT_TRUE(m->getSignalByName("two:b", &found));
    EXPECT_EQ(found, b);
    EXPECT_FALSE(m->getSignalByName("one:b", &found));
    EXPECT_TRUE(m->getSignalByName("a", &found)); // bare: the first list
    boost::shared_ptr<SignalList> list;
    EXPECT_TRUE(m->getListBySignal(b, &list));
    EXPECT_EQ(list, two);

    // A list still held after its message is gone is empty.
    boost::shared_ptr<SignalList> kept = one;
    // The list outlives the message through the pointers held here, but the message empties it on
    // the way out.
    m.reset();
    EXPECT_EQ(kept->getSignalCount(), 0u);
}

TEST(Message, TimeoutsFollowTheClock)
{
    {
        TimedMessage t(1);
        auto& m = t.m;
        auto& c = t.c;
        auto list = t.list();
        g_signalsTick += 110;
        m->checkTimeout();
        EXPECT_EQ(c.timeouts, 0); // not more than 110 ms
        g_signalsTick += 1;
        m->checkTimeout();
        EXPECT_EQ(c.timeouts, 1);
        // A time-out starts the wait anew: 100 ms after the first one is still within 110, and 11
        // more make 111 and fire the second.
        g_signalsTick += 100;
        m->checkTimeout();
        EXPECT_EQ(c.timeouts, 1);
        g_signalsTick += 11;
        m->checkTimeout();
        EXPECT_EQ(c.timeouts, 2);
        list->setRepetitionPeriod(0); // never times out
        g_signalsTick += 10000;
        m->checkTimeout();
        EXPECT_EQ(c.timeouts, 2);
    }
}

// The receive thread stamps a list's last input while the dispatcher checks it
// for a time-out. Every input comes less than a millisecond of program time
// before a check, so no time-out may fire; a torn last-input time (seconds of
// one write, milliseconds of another) fires one. Run it under ThreadSanitizer.
TEST(Stress, SignalListLastInputAgainstTheTimeoutCheck)
{
    {
        TimedMessage t(0);
        auto& m = t.m;
        auto& f = t.f;
        std::atomic<bool> done{false};
        std::thread receiver([&] {
            for (int i = 0; i < 200000; ++i) {
                // The tick moves 200 s in all, far beyond the 110 ms limit, so only a correctly
                // read stamp keeps the check quiet. For example, if the stamp goes from 1000.999
                // to 1001.000 s and the check reads the old seconds with the new milliseconds, the
                // input looks 1000 ms old.
                g_signalsTick += 1; // program time moves only with the frames
                f.msg[0] = static_cast<unsigned char>(i);
                m->input(f);
            }
            done = true;
        });
        while (!done)
            m->checkTimeout();
        // The thread uses the message, the frame and the flag by reference, so it must have ended
        // before they go out of scope.
        receiver.join();
        EXPECT_EQ(t.c.timeouts, 0);
    }
}

TEST(Message, DocumentKeysAndWords)
{
    Serializer doc("ostrevi2");
    auto plain = Message::Create("plain", 0x123, 8, 250, true);
    boost::shared_ptr<SignalList> list;
    plain->getListByCount(0, &list);
    auto s = list->newSignal("speed", "km/h", 2, 4, 12, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_DOUBLE,
                             Signal::ENDIAN_MOTOROLA, 0);
    // Written with six fixed decimals this factor would become 0, so the document has to keep its
    // significant digits.
    s->setMultiplier(1.5e-7);
    s->setLimits(-3.25, 1e6);
    list->newSignal("flag", "", 1, 0, 1, Signal::FORMAT_UNSIGNED, Signal::TYPE_BOOL, Signal::ENDIAN_INTEL, 0);
    list->newSignal("raw", "", 1, 0, 1, Signal::FORMAT_UNSIGNED, Signal::TYPE_NONE, Signal::ENDIAN_NONE, 0);
    doc.store("signals.message[0]", *plain);

    std::string word;
    doc.restore("signals.message[0].signal[0].endianess", &word, "");
    EXPECT_EQ(word, "motorola");
    doc.restore("signals.message[0].signal[0].type", &word, "");
    EXPECT_EQ(word, "float");
    doc.restore("signals.message[0].signal[1].type", &word, "");
    EXPECT_EQ(word, "boolean");
    doc.restore("signals.message[0].signal[1].endianess", &word, "");
    EXPECT_EQ(word, "intel");
    // The last argument is what restore gives for a missing key. A signal without a type writes no
    // type word, so the fallback comes back.
    doc.restore("signals.message[0].signal[2].type", &word, "none written");
    EXPECT_EQ(word, "none written");
    // Reading accepts other words than the ones written. This signal was stored as Intel, so
    // finding Motorola later proves that "big" was understood.
    doc.store("signals.message[0].signal[1].endianess", std::string("big"));
    doc.store("signals.message[0].signal[2].endianess", std::string("little_endian"));
    // The stored default of 0 lies within the limits, so a value of -3.25 after restoring can only
    // come from the missing key.
    doc.remove("signals.message[0].signal[0].defValue", false);

    // Starts with a different name, identifier, period and generate flag, so the checks below pass
    // only if restoring replaces them.
    auto back = Message::Create("empty", 0, 1, 0, false);
    doc.restore("signals.message[0]", *back);
    EXPECT_EQ(back->getName(), "plain");
    EXPECT_EQ(back->getIdentifier(), 0x123u);
    EXPECT_EQ(back->getRepetitionPeriod(), 250u);
    EXPECT_TRUE(back->isGeneratable());
    // Bit 8, byte 9 and length 0 stand for no multiplexer; each lies outside what isMuxValid
    // accepts.
    EXPECT_EQ(back->getMuxBit(), 8);
    EXPECT_EQ(back->getMuxByte(), 9);
    EXPECT_EQ(back->getMuxLen(), 0);
    EXPECT_EQ(back->getGenerateMode(), GENERATE_USER_DEFINED);
    ASSERT_TRUE(back->getListByCount(0, &list));
    EXPECT_EQ(list->getName(), "Default");
    // Fatal on failure, because the three signals are fetched by index and used through their
    // pointers below.
    ASSERT_EQ(list->getSignalCount(), 3u);
    boost::shared_ptr<Signal> speed, flag, raw;
    list->getSignalByCount(0, &speed);
    list->getSignalByCount(1, &flag);
    list->getSignalByCount(2, &raw);
    EXPECT_EQ(speed->getMultiplier(), 1.5e-7); // a small factor keeps its value
    EXPECT_EQ(speed->getMinLimit(), -3.25);
    EXPECT_EQ(speed->getStartBit(), 4u);
    EXPECT_EQ(speed->getUnit(), "km/h");
    EXPECT_EQ(speed->getSourceFormat(), Signal::FORMAT_TWOS_COMPLEMENT);
    double v;
    speed->getValue(&v);
    EXPECT_EQ(v, -3.25); // without its key the default value is the lower limit
    EXPECT_EQ(flag->getEndianess(), Signal::ENDIAN_MOTOROLA);
    EXPECT_EQ(raw->getEndianess(), Signal::ENDIAN_INTEL);
    EXPECT_EQ(raw->getType(), Signal::TYPE_NONE);

    // A multiplexed message with its lists; saved again it gives the same keys.
    auto muxed = Message::CreateMuxed("mux", 0x1ABCDEF, 8, 0, 1, 8);
    muxed->setGenerateMode(GENERATE_ALL);
    muxed->newList("one", 1, 100, true)
        ->newSignal("a", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    // A list with no signals, no period and no generation must be kept as well.
    muxed->newList("two", 2, 0, false);
    Serializer first("ostrevi2"), second("ostrevi2");
    first.store("m", *muxed);
    auto again = Message::Create("empty", 0, 1, 0, false);
    first.restore("m", *again);
    EXPECT_TRUE(again->equal(*muxed));
    EXPECT_EQ(again->getListCount(), 2u);
    EXPECT_TRUE(again->getListByName("two", &list));
    EXPECT_EQ(list->getMuxValue(), 2u);
    second.store("m", *again);
    EXPECT_EQ(first.getVectorOfChilds("m"), second.getVectorOfChilds("m"));
    std::string mode;
    // This spelling of the key is the one in the document; reading with another would find nothing
    // and give the fallback.
    second.restore("m.generat_mode", &mode, "");
    EXPECT_EQ(mode, "Generate all");

    // Multiplexer keys above a byte are refused, not cut.
    Serializer bad("ostrevi2");
    bad.store("m.mux_active", true);
    // Cut to a byte, 257 would become 1, a valid position that fits the other keys, and the
    // message would read its multiplexer from the wrong place. Refusing it leaves byte 9, which
    // isMuxValid rejects.
    bad.store("m.mux_byte", 257);
    bad.store("m.mux_len", 8);
    bad.store("m.mux_bit", 0);
    bad.store("m.length", 8);
    auto refused = Message::Create("empty", 0, 1, 0, false);
    bad.restore("m", *refused);
    EXPECT_EQ(refused->getMuxByte(), 9);
    EXPECT_FALSE(refused->isMuxValid());
}
