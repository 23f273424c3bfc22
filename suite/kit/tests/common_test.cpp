// The pieces every suite window shares, and the window-test kit itself: the
// hexadecimal check, the message box, the project tree, and the simulated bus
// that kvxwin reaches through the kit's kvxconf.ini.
#include "suite/kit/HexString.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/testing/suite_testing.h"

#include <canbus/bus.h>
#include "kvxlib.h"

#include <wx/button.h>
#include <wx/frame.h>

#include <cstring>
#include <thread>

namespace {

// A prefix, a sign, a blank at either end, a decimal point or a non-ASCII letter makes the text
// invalid, while the empty string passes.
TEST(ValidHexString, AcceptsOnlyHexadecimalDigits)
{
    const struct {
        const char* text;
        bool valid;
    } rows[] = {
        {"", true},         {"0123456789", true}, {"abcdef", true},    {"ABCDEF", true}, {"07FF", true},
        {"1FFFFFFF", true}, {"G", false},         {"0x12", false},     {" 12", false},   {"12 ", false},
        {"-1", false},      {"g0", false},        {"\xC3\xA4", false}, {"1.0", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(valid_hex_string(row.text), row.valid) << '"' << row.text << '"';
    // Null passes just as the empty string does, so the check does not tell a caller that text is
    // missing.
    EXPECT_TRUE(valid_hex_string(nullptr));
}

// The on-top part is checked by the expectation: a Message not made by plain() stands for a box
// with the stay-on-top style.
TEST(MessageDialog, IsModalOnTopAndGivesThePressedButton)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("parent"));
    int answer = 0;
    wxTEST_DIALOG(answer = MESSAGE_DIALOG(frame, wxT("Exit?"), wxT("Question"), wxYES_NO | wxICON_QUESTION),
                  suitetest::Message(wxID_NO, "Exit?", "Question"));
    EXPECT_EQ(answer, wxID_NO);
    wxTEST_DIALOG(answer = MESSAGE_DIALOG(frame, wxT("It failed badly"), wxT("Error"), wxOK | wxICON_ERROR),
                  suitetest::Message::containing(wxID_OK, "failed"));
    EXPECT_EQ(answer, wxID_OK);
    // Destroy() would leave the frame pending until idle time, so it is destroyed at once and does
    // not outlive the test.
    suitetest::destroyNow(frame);
}

TEST(GlobalSerializer, IsTheProjectTreeWithItsRootElement)
{
    EXPECT_EQ(globalSerializer.getRootName(), "ostrevi2");
    EXPECT_EQ(getGlobalEvtHandler(), evtHandler);
}

TEST(BusFixture, KvxwinOpensTheSectionsAndTheBusAnswersAndDelivers)
{
    suitetest::BusFixture sim;
    const std::string config = suitetest::readFile(sim.configPath());
    EXPECT_NE(config.find("[CHAN01]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(sim.port())),
              std::string::npos);

    const int h = KVX_OpenChannel("CHAN00");
    ASSERT_GE(h, 0) << KVX_DecodeErrorMsg(h);
    // The connection shows up on the bus side only after a while; the node number returned here
    // addresses deliver() and requests() below.
    const std::vector<unsigned> nodes = sim.waitForNodes(1);
    ASSERT_EQ(nodes.size(), 1u);

    // The state is set before the request goes out, so that the bus has this value to answer with.
    sim.bus().set_can_state(0x3F);
    ASSERT_GE(KVX_RequestCANState(h, 0), 0);
    EXPECT_EQ(KVX_GetCANState(h), 0x3F);

    KVX_MSG info{};
    info.type = KVX_MT_INFO;
    // Two leading bytes plus "2.5" with its terminating zero: 2 + 4 = 6. The zero must travel too,
    // because the check below reads the payload as a C string.
    info.length = 6;
    info.payload[0] = 1;
    info.payload[1] = 1;
    std::memcpy(info.payload + 2, "2.5", 4);
    ASSERT_TRUE(sim.bus().deliver(nodes[0], info));
    KVX_MSG* got = KVX_WaitForMType(h, KVX_MT_INFO);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(got->payload + 2), "2.5");

    // The state request has to be the last entry, so waiting for the info message must not have
    // sent a request of its own.
    const std::vector<KVX_MSG> log = sim.bus().requests(nodes[0]);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().type, KVX_REQ_CAN_STATE);
    EXPECT_EQ(KVX_CloseChannel(h), 0);
}

TEST(Screenshot, WritesThePictureOfAWindow)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("picture"), wxDefaultPosition, wxSize(200, 100));
    // Gives the picture some content: screenshot() fails the test when everything is one flat
    // colour.
    new wxButton(frame, wxID_ANY, wxT("A button"));
    const std::string path = suitetest::screenshot(frame, "kit_frame");
    // A PNG file begins with the byte 0x89 followed by the letters PNG, hence the offset of one.
    EXPECT_EQ(suitetest::readFile(path).substr(1, 3), "PNG");
    suitetest::destroyNow(frame);
}

} // namespace
