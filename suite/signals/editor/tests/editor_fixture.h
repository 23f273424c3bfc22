// The editor window's tests: a window on a seeded project tree, a recording
// handler in place of the main window, and helpers that find tree items by
// their labels and drive the window as a user does.
#pragma once

#include "suite/kit/testing/suite_testing.h"

#include <wx/filedlg.h>
#include <wx/listbook.h>
#include <wx/menu.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include "kvxlib.h"

#include "suite/signals/editor/SignalRules.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/signals/editor/Signal_frame.h"
#include "channel/Channel.h"
#include "signals/SignalManager.h"

namespace editortest {

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;

// The database that Ok stored, loaded by a signal manager on one channel of
// the simulated bus: `frame`, sent by a second channel, gives `message`'s
// signal "rpm" the value 200 and "temp" -100 x 0.5 + 10.
inline void expectDecodedOnBus(const std::string& message, const KVX_CAN_MSG& frame)
{
    suitetest::BusFixture sim;
    auto listen = boost::make_shared<tarnix::channel::Channel>();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(listen->open("CHAN00", 500, true), 0);
    ASSERT_EQ(node->open("CHAN01", 500, true), 0);
    auto manager = tarnix::signals::SignalManager::Create(listen);
    manager->deserialize("signals", globalSerializer);
    listen->start();
    node->start();
    boost::shared_ptr<Signal> rpm, temp;
    ASSERT_EQ(manager->getSignalByName(message + ":rpm", &rpm), 1);
    ASSERT_EQ(manager->getSignalByName(message + ":temp", &temp), 1);
    ASSERT_EQ(node->queueMsg(frame, false, false, 0), 0);
    double value = 0, scaled = 0;
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        rpm->getValue(&value);
        temp->getValue(&scaled);
        return value == 200 && scaled != 0;
    }));
    EXPECT_EQ(value, 200);
    EXPECT_EQ(scaled, -100 * 0.5 + 10);
    manager->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// What the main window would receive.
struct Recorder : wxEvtHandler {
    std::vector<std::pair<wxEventType, std::string>> events;
    Recorder()
    {
        Bind(SIGNAL_OK_CLICKED, [this](wxCommandEvent& e) {
            events.push_back({e.GetEventType(), e.GetString().utf8_string()});
        });
        Bind(SIGNAL_FRAME_DESTROYED, [this](wxCommandEvent& e) {
            events.push_back({e.GetEventType(), e.GetString().utf8_string()});
        });
    }
};

// The window with its form's controls in reach.
struct Editor : Signal_frame {
    using frameSignal::m_AuthorText;
    using frameSignal::m_CancelButton;
    using frameSignal::m_CommentText;
    using frameSignal::m_CompanyText;
    using frameSignal::m_DateText;
    using frameSignal::m_DbNameText;
    using frameSignal::m_DecimalRadio;
    using frameSignal::m_DefaultText;
    using frameSignal::m_DestTypeCombo;
    using frameSignal::m_DivisorText;
    using frameSignal::m_FactorText;
    using frameSignal::m_GenerateModeChoice;
    using frameSignal::m_HexadecimalRadio;
    using frameSignal::m_IntelRadio;
    using frameSignal::m_LengthSpin;
    using frameSignal::m_ListGenerateToggle;
    using frameSignal::m_ListNameText;
    using frameSignal::m_ListRepetitionSpin;
    using frameSignal::m_MaxText;
    using frameSignal::m_MinText;
    using frameSignal::m_MotorolaRadio;
    using frameSignal::m_MsgGenerateToggle;
    using frameSignal::m_MsgIdText;
    using frameSignal::m_MsgLengthSpin;
    using frameSignal::m_MsgMuxerPanel;
    using frameSignal::m_MsgNameText;
    using frameSignal::m_MsgRepetitionPanel;
    using frameSignal::m_MsgRepetitionSpin;
    using frameSignal::m_MuxLengthSpin;
    using frameSignal::m_MuxStartBitSpin;
    using frameSignal::m_MuxStartByteSpin;
    using frameSignal::m_MuxValueText;
    using frameSignal::m_OffsetText;
    using frameSignal::m_SettingsBook;
    using frameSignal::m_SignalCtrl;
    using frameSignal::m_SignalNameText;
    using frameSignal::m_SourceFormatCombo;
    using frameSignal::m_SplitterSettings;
    using frameSignal::m_StartBitSpin;
    using frameSignal::m_StartByteSpin;
    using frameSignal::m_ToolBar;
    using frameSignal::m_TreeCtrl;
    using frameSignal::m_UnitText;
    using Signal_frame::Signal_frame;
};

// The file dialog answered with OK on the path.
suitetest::Modal<wxFileDialog> choose(const std::string& path);

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The seeded project: "Engine" (plain, 0x100, 8 bytes, signals Speed and
    // Temp), "Body" (multiplexed at byte 1, bit 0, 8 bits; "Mux A" with Door
    // and Window, "Mux B" with Light).
    static void seedProject();
    Editor* open();

    wxTreeItemId item(const std::vector<std::string>& labels);
    void select(const std::vector<std::string>& labels);
    void tool(int id) { suitetest::menu(editor, id); }
    void spin(wxSpinCtrl* control, int value);
    void enter(wxTextCtrl* control, const std::string& text);
    std::vector<std::string> children(wxTreeItemId parent);
    std::vector<std::string> gridNames();
    // Every message, list and signal of the model against the tree.
    void expectTreeMatchesModel();
    boost::shared_ptr<Message> message(const std::string& name);
    boost::shared_ptr<Signal> signal(const std::string& message, const std::string& path);

    Recorder recorder;
    Editor* editor = nullptr;
    w32::testing::TempDir dir;
};

} // namespace editortest
