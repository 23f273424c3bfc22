// The conformance table: every case runs on each of the four plug-ins,
// against the simulated bus and a second node on it. Where the members
// differ, the case reads the member's column.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <canadapters/control.hpp>
#include "kvxwin.h"

#include "host_support.hpp"

namespace {

using porthost::PortApi;

// The values index RateCase::rc, so their order must match the columns of kRates. Inserting a
// member in the middle shifts every later column.
enum MemberId { Korvel, PCAN, IXXAT, Brindle };

// One plug-in's expected answers. The codes are literal numbers, not the plug-in's constants, so a
// change of a constant's value shows up as a failed case.
struct Member {
    MemberId id;
    // Also gives the test name: the instantiation at the end cuts off the first nine characters.
    const char* target;
    int ports; // ports open at once in these surroundings
    int beyondCode; // opening one more
    int closedPortCode; // a call on a port that is not open
    int secondBusOn; // bus-on while bus-on
    int busOnAfterOff; // bus-on after bus-off, without a new open
    bool echoTwo; // echo 2 echoes
    bool ring; // echoed frames are kept in the plug-in's ring of 99
    bool emptyReadType0; // an empty read writes type 0
    int readEvent; // canPortSetReadHandle
    bool filtersNeedBusOn; // the filter calls reach an adapter only after bus-on
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Member's namespace.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Member& m, std::ostream* os) { *os << m.target; }

// Values follow the field order of Member. Neighbouring int columns can be swapped without a
// compile error, so check each number against its field.
const Member kMembers[] = {
    {Korvel, "PortPlug_Korvel", 4, -107, -101, -103, 0, false, true, false, 0, false},
    {PCAN, "PortPlug_PCAN", 2, -104, -101, 0, 0, true, true, true, 0, true},
    {IXXAT, "PortPlug_IXXAT", 4, -104, -101, -255, -255, true, true, false, -110, true},
    {Brindle, "PortPlug_Brindle", 4, -106, -106, 0, 0, true, false, false, 0, false},
};

// Bit rates and each member's answer (Korvel, PCAN, IXXAT, Brindle).
struct RateCase {
    int rate;
    std::array<int, 4> rc;
};
// 5000 is accepted by PCAN alone, 10000 by PCAN and IXXAT, 125000 and the higher valid rates by
// all four. The last three rows are refused by every member.
const RateCase kRates[] = {
    {5000, {-108, 0, -108, -108}}, {10000, {-108, 0, 0, -108}},
    {20000, {-108, 0, 0, -108}},   {50000, {-108, 0, 0, -108}},
    {100000, {-108, 0, 0, -108}},  {125000, {0, 0, 0, 0}},
    {250000, {0, 0, 0, 0}},        {500000, {0, 0, 0, 0}},
    {1000000, {0, 0, 0, 0}},       {33333, {-108, -108, -108, -108}},
    {0, {-108, -108, -108, -108}}, {-125000, {-108, -108, -108, -108}},
};

// Fixture for every case: it prepares the simulated adapters and a new bus, loads the member's
// plug-in and connects a second node. Ports opened through open() are recorded so that TearDown
// can close them.
class Conformance : public ::testing::TestWithParam<Member> {
protected:
    void SetUp() override
    {
        canadapters::reset();
        // The ports column of kMembers holds for these adapter counts; change them together.
        canadapters::set_vci_adapters(4);
        canadapters::set_brindle_channels(4);
        porthost::new_bus();
        api = porthost::load_plugin(m().target);
        ASSERT_NE(api, nullptr) << porthost::plugin_path(m().target);
        // Each case starts with the plug-in's library initialisation, so port state from an
        // earlier case is not relied on.
        ASSERT_EQ(api->libraryInit(), 0);
        ASSERT_TRUE(node.connect(porthost::bus().port()));
    }
    // GoogleTest runs this even when an assertion in SetUp failed. api may then be null, but
    // opened is empty, so the loop does not use it.
    void TearDown() override
    {
        // Calls the plug-in directly: the close() helper erases from opened and would invalidate
        // the iterator of this loop.
        for (int p : opened)
            api->close(p);
        canadapters::reset();
    }
    const Member& m() const { return GetParam(); }

    // Uses EXPECT because ASSERT needs a function returning void. After a failed open the case
    // therefore goes on with whatever port holds, -1 if the plug-in wrote nothing.
    int open(int channel)
    {
        int port = -1;
        int rc = api->open(channel, &port);
        if (rc == 0)
            opened.insert(port);
        EXPECT_EQ(rc, 0) << "open " << channel;
        return port;
    }
    void close(int port)
    {
        EXPECT_EQ(api->close(port), 0);
        // Forgotten here so that TearDown does not close the port a second time.
        opened.erase(port);
    }
    // Open, 125 kbit/s, bus-on.
    int up(int channel = 0)
    {
        // The rate must come before bus-on: the PCAN plug-in, for one, passes it to the adapter
        // only in its bus-on call.
        int port = open(channel);
        EXPECT_EQ(api->bitrateSet(port, 125000), 0);
        EXPECT_EQ(api->busOn(port), 0);
        return port;
    }

    const PortApi* api = nullptr;
    canbus::Node node;
    std::set<int> opened;
};

TEST_P(Conformance, SlotsAreTakenInOrderAndAFreedOneIsReused)
{
    std::vector<int> ports;
    for (int i = 0; i < m().ports; ++i)
        ports.push_back(open(i));
    // A set drops duplicates, so equal sizes mean that all port numbers differ.
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
    int extra = -1;
    // Channels count from 0, so the number of ports is itself the first channel too many: 2 for
    // PCAN, answered with -104. The open() helper would report this expected failure as an error.
    EXPECT_EQ(api->open(m().ports, &extra), m().beyondCode);
    close(ports[1]);
    EXPECT_EQ(open(1), ports[1]);
}

TEST_P(Conformance, BitRatesOfTheMember)
{
    int port = open(0);
    for (const RateCase& c : kRates)
        EXPECT_EQ(api->bitrateSet(port, c.rate), c.rc[m().id]) << c.rate;
    // The last table row was refused; a valid rate must still be accepted afterwards and the port
    // must still go on the bus.
    EXPECT_EQ(api->bitrateSet(port, 250000), 0);
    EXPECT_EQ(api->busOn(port), 0);
}

// Repeated bus-on differs by member: Korvel refuses it while on the bus but allows it after
// bus-off, IXXAT answers -255 both times, and PCAN and Brindle accept both.
TEST_P(Conformance, BusOnAndOff)
{
    int port = up();
    EXPECT_EQ(api->busOn(port), m().secondBusOn);
    EXPECT_EQ(api->busOff(port), 0);
    EXPECT_EQ(api->busOn(port), m().busOnAfterOff);
}

TEST_P(Conformance, EchoReturnsTheWrittenFrame)
{
    int port = up();
    ASSERT_EQ(api->echo(port, 1), 0);
    const unsigned char data[3] = {1, 2, 3};
    ASSERT_EQ(api->write(port, 0x123, data, 3, 0), 0);
    porthost::Read r = porthost::read_frame(*api, port, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.id, 0x123u);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(std::vector<unsigned char>(r.data, r.data + 3), std::vector<unsigned char>(data, data + 3));

    ASSERT_EQ(api->echo(port, 0x200), 0); // only the low byte counts: off
    ASSERT_EQ(api->write(port, 0x124, data, 3, 0), 0);
    // -109 is the answer of a read that finds no frame: with echo off, the written frame must not
    // come back.
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109);

    ASSERT_EQ(api->echo(port, 2), 0);
    ASSERT_EQ(api->write(port, 0x125, data, 3, 0), 0);
    // Korvel alone does not echo for the value 2; the other three treat it as on.
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, m().echoTwo ? 0 : -109);
}

struct FrameCase {
    std::uint32_t id;
    // Bit 0 marks a remote frame and bit 1 an extended identifier, so 3 is an extended remote
    // frame.
    int type;
    int dlc;
};
// Covers the edges of both identifier formats: 0x7FF is the largest 11-bit value, 0x800 the first
// that needs the extended format, 0x1FFFFFFF the largest 29-bit value. 0x5 with type 3 shows that
// the type, not the size of the identifier, selects the format.
const FrameCase kFrames[] = {
    {0x123, 0, 8},     {0x000, 0, 0}, {0x7FF, 0, 1},      {0x321, 1, 4},
    {0x1ABCDEF, 2, 8}, {0x800, 2, 2}, {0x1FFFFFFF, 3, 6}, {0x5, 3, 0},
};

TEST_P(Conformance, FramesBothWaysWithABusNode)
{
    int port = up();
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " type " << c.type);
        canbus::Frame f = porthost::make_frame(c.id, c.type, c.dlc, 7);
        ASSERT_EQ(api->write(port, c.id, f.data.data(), c.dlc, c.type), 0);
        auto got = node.read_frame(2000);
        ASSERT_TRUE(got);
        // Compares the whole frame as the node received it, so the plug-in's type mapping is
        // checked on the bus and not only by reading back.
        EXPECT_EQ(*got, f);

        canbus::Frame g = porthost::make_frame(c.id, c.type, c.dlc, 0x40);
        ASSERT_TRUE(node.send(g));
        porthost::Read in = porthost::read_frame(*api, port);
        ASSERT_EQ(in.rc, 0);
        EXPECT_EQ(in.id, c.id);
        EXPECT_EQ(in.length, c.dlc);
        EXPECT_EQ(in.type, c.type);
        // A remote frame carries a length but no data. The eight 0xEE bytes are the buffer's
        // earlier content, which the read must leave alone even when the length is 4 or 6.
        if (!(c.type & 1))
            EXPECT_EQ(std::vector<unsigned char>(in.data, in.data + c.dlc),
                      std::vector<unsigned char>(g.data.begin(), g.data.begin() + c.dlc));
        else
            EXPECT_EQ(std::vector<unsigned char>(in.data, in.data + 8), std::vector<unsigned char>(8, 0xEE))
                << "no data copied for a remote frame";
    }
}

TEST_P(Conformance, RingKeeps99AndDropsTheNext)
{
    if (!m().ring)
        GTEST_SKIP() << "this member keeps no ring: the adapter library queues";
    int port = up();
    ASSERT_EQ(api->echo(port, 1), 0);
    // Nothing is read during the loop, so echoes 0 to 98 fill the ring and number 99 finds it
    // full. That write must still return 0, because a lost echo does not undo the sending.
    for (unsigned i = 0; i < 100; ++i) {
        unsigned char b = static_cast<unsigned char>(i);
        ASSERT_EQ(api->write(port, i, &b, 1, 0), 0);
    }
    for (unsigned i = 0; i < 99; ++i) {
        porthost::Read r = porthost::read_frame(*api, port, 0);
        ASSERT_EQ(r.rc, 0) << i;
        EXPECT_EQ(r.id, i);
        EXPECT_EQ(r.data[0], i);
    }
    // The dropped echo is the newest: 0 to 98 came back in order and 99 is absent.
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109);
    // The node saw all 100.
    for (unsigned i = 0; i < 100; ++i) {
        auto f = node.read_frame(2000);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->id, i);
    }
}

TEST_P(Conformance, EmptyReadLeavesTheOutputsAlone)
{
    int port = up();
    // The outputs start with values that an empty read would not produce, so any store to them
    // shows. PCAN turns the 55 into 0, because it writes the standard type before looking for a
    // frame.
    unsigned id = 0xABCD;
    unsigned char data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    int length = 77, type = 55;
    EXPECT_EQ(api->read(port, &id, data, &length, &type), -109);
    EXPECT_EQ(id, 0xABCDu);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(data[7], 9);
    EXPECT_EQ(type, m().emptyReadType0 ? 0 : 55);
}

// The parameter block of the library's channel whose first acceptance byte
// is code0 (the Korvel port's block, read from the library itself).
KVX_INIT_PARAMS* kvx_block_with(unsigned char code0)
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded. The block found is thus
    // the one the plug-in is using, and the result is null when nothing has loaded the library.
    void* dl = dlopen((std::string(PORTPLUG_DIR) + "/libkvxwin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl)
        return nullptr;
    auto get = reinterpret_cast<KVX_INIT_PARAMS* (*)(int)>(dlsym(dl, "KVX_GetInitParamsPtr"));
    KVX_INIT_PARAMS* found = nullptr;
    // The first of handles 0 to 9 whose byte matches wins, so callers should pick a code that no
    // other channel holds.
    for (int h = 0; h < 10 && !found; ++h)
        if (KVX_INIT_PARAMS* p = get(h); p && p->acc_code0 == code0)
            found = p;
    // Drops only the reference taken above. The library was loaded before, so it stays loaded and
    // the returned pointer remains usable.
    dlclose(dl);
    return found;
}

TEST_P(Conformance, Filters)
{
    if (m().id == Korvel) {
        // This member writes acceptance bytes, taking effect at the next initialisation.
        int port = open(0);
        ASSERT_EQ(api->setNodeIdFilter(port, 0x123), 0);
        // The block is found by the low byte of the node: 0x123 & 0xFF is 0x23. The pointer is
        // kept, and the checks below read the same block after each filter call.
        KVX_INIT_PARAMS* p = kvx_block_with(0x23);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->acc_code0, 0x23);
        // An OR of 0 means that every code byte is 0; an AND of 0xFF means that every mask byte
        // has all its bits set.
        EXPECT_EQ(p->acc_code1 | p->acc_code2 | p->acc_code3, 0);
        EXPECT_EQ(p->acc_mask0 & p->acc_mask1 & p->acc_mask2 & p->acc_mask3, 0xFF);
        ASSERT_EQ(api->closeFilter(port), 0);
        EXPECT_EQ(p->acc_code0 | p->acc_mask0 | p->acc_mask1 | p->acc_mask2 | p->acc_mask3, 0);
        ASSERT_EQ(api->openFilter(port), 0);
        EXPECT_EQ(p->acc_code0, 0);
        EXPECT_EQ(p->acc_mask0 & p->acc_mask3, 0xFF);
        // The traffic checks below expect a filter to act at once, which this member's does not.
        return;
    }
    int port = open(0);
    if (m().filtersNeedBusOn) {
        EXPECT_EQ(api->setNodeIdFilter(port, 0x123), -255);
        // Checked for IXXAT only: the PCAN plug-in tests for bus-on itself just in the node filter
        // and passes closeFilter on to the adapter.
        if (m().id == IXXAT) {
            EXPECT_EQ(api->closeFilter(port), -255);
        }
    }
    ASSERT_EQ(api->bitrateSet(port, 125000), 0);
    ASSERT_EQ(api->busOn(port), 0);
    // Each frame is refused by the filter it is sent under and by the next
    // one, so the order in which the adapter sees them does not matter.
    ASSERT_EQ(api->closeFilter(port), 0);
    ASSERT_TRUE(node.send(porthost::make_frame(0x101, 0, 1)));
    ASSERT_EQ(api->setNodeIdFilter(port, 0x123), 0);
    ASSERT_TRUE(node.send(porthost::make_frame(0x124, 0, 1)));
    ASSERT_TRUE(node.send(porthost::make_frame(0x123, 0, 1)));
    porthost::Read r = porthost::read_frame(*api, port);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.id, 0x123u);
    // Must come before openFilter. It shows that 0x101 and the first 0x124 were discarded, so the
    // 0x124 read at the end can only be the one sent after opening.
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109);
    ASSERT_EQ(api->openFilter(port), 0);
    ASSERT_TRUE(node.send(porthost::make_frame(0x124, 0, 1)));
    r = porthost::read_frame(*api, port);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.id, 0x124u);
}

// The event is registered before the node sends, so the frame's arrival has a handle to signal.
// IXXAT answers -110 and its case ends there.
TEST_P(Conformance, ReadEventIsSetOnReceive)
{
    int port = up();
    porthost::Event ev;
    ASSERT_EQ(api->setReadHandle(port, ev.h), m().readEvent);
    if (m().readEvent != 0)
        return;
    ASSERT_TRUE(node.send(porthost::make_frame(0x55, 0, 2)));
    EXPECT_TRUE(ev.wait(2000));
    EXPECT_EQ(porthost::read_frame(*api, port).rc, 0);
}

TEST_P(Conformance, BadInputGivesCodesNotCrashes)
{
    // Ports that were never opened, or out of range.
    for (int bad : {-1, 7, 1000000}) {
        SCOPED_TRACE(bad);
        unsigned id;
        unsigned char data[8];
        int length, type;
        // These ports are out of range for every member, which most answer differently from a port
        // in range but closed: PCAN gives -104 here and -101 for closed port 1 below.
        const int code = m().id == Brindle ? -106 : -104;
        EXPECT_EQ(api->close(bad), code);
        EXPECT_EQ(api->bitrateSet(bad, 125000), code);
        EXPECT_EQ(api->busOn(bad), code);
        EXPECT_EQ(api->busOff(bad), code);
        EXPECT_EQ(api->write(bad, 1, data, 1, 0), code);
        EXPECT_EQ(api->read(bad, &id, data, &length, &type), m().id == Brindle ? -109 : -104);
        // Only failure is required of the filter and echo calls; their exact codes are not fixed
        // here.
        EXPECT_NE(api->openFilter(bad), 0);
        EXPECT_NE(api->closeFilter(bad), 0);
        EXPECT_NE(api->setNodeIdFilter(bad, 1), 0);
        EXPECT_NE(api->echo(bad, 1), 0);
    }
    // Must run before anything is opened, since it relies on port 1 being valid but closed.
    EXPECT_EQ(api->close(1), m().closedPortCode);
    EXPECT_EQ(api->write(1, 1, nullptr, 0, 0), m().id == Brindle ? -106 : -101);
    EXPECT_EQ(api->open(0, nullptr), -104);

    int port = up();
    ASSERT_EQ(api->echo(port, 1), 0);
    // Sixteen bytes, so lengths 9, 15 and 16 stay inside the buffer even if a plug-in wrongly
    // accepted them. 256 is there because its low byte is 0: a plug-in that cut the length would
    // send an empty frame.
    unsigned char nine[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const int refused = m().id == Brindle ? -106 : -100;
    for (int length : {9, 15, 16, 255, 256, -1})
        EXPECT_EQ(api->write(port, 0x10, nine, length, 0), refused) << length;
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109) << "nothing refused is echoed";
    // A data frame without data goes out with zero bytes; null outputs are skipped.
    ASSERT_EQ(api->write(port, 0x11, nullptr, 8, 0), 0);
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dlc, 8);
    EXPECT_EQ(f->data, (std::array<std::uint8_t, 8>{}));
    // Echo is still on, so this reads back the frame just written. It returns 0 although there is
    // nowhere to store any part of it.
    EXPECT_EQ(api->read(port, nullptr, nullptr, nullptr, nullptr), 0);
}

// Compares complete sets, so a missing export fails and so does an additional one, such as a
// helper that was not made static or hidden.
TEST_P(Conformance, ExportsExactlyTheThirteenNames)
{
    std::string cmd = "nm -D --defined-only '" + porthost::plugin_path(m().target) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // The name is the text after the last space. If a line has no space, rfind gives npos, and
        // adding 1 wraps to 0, which keeps the whole line.
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    // A nonzero exit status of nm stops the case here, before an incomplete list is compared.
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> want = {"canPortLibraryInit",   "canPortOpen",       "canPortClose",
                                        "canPortBitrateSet",    "canPortEcho",       "canPortGoBusOn",
                                        "canPortGoBusOff",      "canPortWrite",      "canPortRead",
                                        "canPortSetReadHandle", "canPortOpenFilter", "canPortSetNodeIDFilter",
                                        "canPortCloseFilter"};
    EXPECT_EQ(names, want);
}

INSTANTIATE_TEST_SUITE_P(Members, Conformance, ::testing::ValuesIn(kMembers),
                         [](const ::testing::TestParamInfo<Member>& i) {
                             // "PortPlug_" has nine characters, so "PortPlug_PCAN" becomes "PCAN".
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores.
                             return std::string(i.param.target).substr(9);
                         });

} // namespace
