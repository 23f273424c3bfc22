// The live signal value lists on a channel of the simulated bus: the fill
// per generate mode with the column texts per type, values decoded from
// frames of a bus node, one queued event per row, typed values sent once
// (or refused with the box), and a view going away while a producer thread
// updates its signals.
#include "suite/kit/testing/suite_testing.h"

#include <canbus/bus.h>
#include "kvxlib.h"

#include <wx/frame.h>
#include <wx/sizer.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/kit/SuiteGlobals.h"
#include "channel/Channel.h"
#include "channel/FrameTypes.h"
#include "signals/SignalManager.h"

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;
using tarnix::signals::SignalManager;
using namespace std::chrono_literals;

namespace {

// The view with its pending map in reach; counts the update events queued.
struct View : SignalViewListCtrl {
    using SignalViewListCtrl::SignalViewListCtrl;
    // Atomic, because QueueEvent runs in the thread that calls updateValue, which may be a
    // producer, while the tests read the count in their own.
    std::atomic<int> queued{0};
    // The type is read before the event is passed on: the base class takes ownership, and the GUI
    // thread may have handled and deleted the event by the time the call returns.
    void QueueEvent(wxEvent* event) override
    {
        if (event->GetEventType() == UPDATE_SIGNAL_VALUE)
            ++queued;
        SignalViewListCtrl::QueueEvent(event);
    }
    bool pending(const std::string& path)
    {
        // The map is shared with threads that update signals, so it is read only under the view's
        // own mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto it = m_PendingUpdates.find(path);
        // A path without an entry counts as not pending, and so does an entry whose flag has been
        // cleared.
        return it != m_PendingUpdates.end() && it->second;
    }
};

// Frames a channel received, by identifier.
struct Frames : tarnix::listeners::ChannelListener {
    // Guards the list below, which can grow while the test thread counts in of().
    std::mutex lock;
    std::vector<KVX_MSG> seen;
    void messageReceived(const KVX_MSG* msg) override
    {
        // A channel also delivers messages that are not CAN frames; these carry no identifier to
        // count.
        if (!tarnix::channel::isCanFrame(msg->type))
            return;
        std::lock_guard<std::mutex> l(lock);
        // Stores a copy, so nothing depends on the pointer after the call.
        seen.push_back(*msg);
    }
    size_t of(uint32_t id)
    {
        std::lock_guard<std::mutex> l(lock);
        size_t n = 0;
        for (const KVX_MSG& m : seen) {
            uint32_t v;
            // The identifier is in the first four payload bytes. Copying them avoids a misaligned
            // or aliased read.
            std::memcpy(&v, m.payload, 4);
            n += v == id;
        }
        return n;
    }
};

boost::shared_ptr<Signal> add(const boost::shared_ptr<SignalList>& list, const std::string& name, int byte,
                              Signal::Type type, double min, double max)
{
    // The raw format is unsigned for every signal made here, whatever its display type; eight bits
    // from bit 0 of the given byte.
    auto s = list->newSignal(name, "", byte, 0, 8, Signal::FORMAT_UNSIGNED, type, Signal::ENDIAN_INTEL, 0);
    s->setLimits(min, max);
    return s;
}

class SignalViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The serializer is global to the program, so entries of an earlier test must go before
        // new ones are stored.
        globalSerializer.remove("signals", true);
        globalSerializer.store("signals.name", "Vehicle");
        // "Rx" (mode 0): one signal per type and one of no type; "Mixed"
        // (mode 1, multiplexed): "On" generated, "Off" not; "Tx" (mode 2).
        auto rx = Message::Create("Rx", 0x100, 5, 0, false);
        boost::shared_ptr<SignalList> list;
        // A message without a multiplexer still has one list, and index 0 reaches it.
        rx->getListByCount(0, &list);
        // The maximum is 2^32 - 1, beyond a signed 32-bit integer, so a signed conversion would
        // show up in the texts.
        add(list, "u", 1, Signal::TYPE_UINT, 0, 4294967295.0);
        add(list, "i", 2, Signal::TYPE_INT, -100, 100);
        add(list, "d", 3, Signal::TYPE_DOUBLE, 0.5, 99.25);
        add(list, "b", 4, Signal::TYPE_BOOL, 0, 1);
        add(list, "n", 5, Signal::TYPE_NONE, 0, 255);
        auto mixed = Message::CreateMuxed("Mixed", 0x200, 2, 0, 1, 8);
        mixed->setGenerateMode(tarnix::signals::GENERATE_USER_DEFINED);
        // Both lists place their signal in byte 2, which they can share because they belong to
        // different multiplexer values, 1 and 2. The last argument says whether the list is
        // generated.
        add(mixed->newList("On", 1, 0, true), "x", 2, Signal::TYPE_UINT, 0, 255);
        add(mixed->newList("Off", 2, 0, false), "y", 2, Signal::TYPE_UINT, 0, 255);
        auto tx = Message::Create("Tx", 0x300, 1, 0, true);
        tx->setGenerateMode(tarnix::signals::GENERATE_ALL);
        // The same pointer is used again and now refers to the list of "Tx".
        tx->getListByCount(0, &list);
        add(list, "t", 1, Signal::TYPE_UINT, 10, 200);
        // A message is stored only after its lists are filled, because the manager sees nothing
        // but what the serializer holds.
        globalSerializer.store("signals.message[0]", *rx);
        globalSerializer.store("signals.message[1]", *mixed);
        globalSerializer.store("signals.message[2]", *tx);

        listen = boost::make_shared<tarnix::channel::Channel>();
        node = boost::make_shared<tarnix::channel::Channel>();
        ASSERT_EQ(listen->open("CHAN00", 500, true), 0);
        ASSERT_EQ(node->open("CHAN01", 500, true), 0);
        // Counted before the manager exists, so that TearDown can demand that clearing it removes
        // every task it added.
        tasksBefore = suitetest::scheduledTasks();
        manager = SignalManager::Create(listen);
        // This builds new objects from the stored data. The signals created above are not the live
        // ones; tests get those through signal().
        manager->deserialize("signals", globalSerializer);
        // The listener is in place before the channels start, so the count of frames begins at
        // zero and misses none.
        node->registerListener(&nodeFrames);
        listen->start();
        node->start();

        frame = new wxFrame(nullptr, wxID_ANY, "Signals", wxDefaultPosition, wxSize(800, 380));
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        rxView = new View(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                          wxDefaultValidator, "wxTreeListCtrl", SignalViewListCtrl::RX_SIGNALS);
        txView = new View(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                          wxDefaultValidator, "wxTreeListCtrl", SignalViewListCtrl::TX_SIGNALS);
        sizer->Add(rxView, 1, wxEXPAND);
        sizer->Add(txView, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        for (View* v : {rxView, txView}) {
            // The manager must be set before the fill, which builds the rows from it.
            v->setSignalManager(manager);
            fill(v);
        }
    }
    void TearDown() override
    {
        // The views go first, while the signals they are registered with still exist. The null
        // checks matter because TearDown also runs after an assertion in SetUp has stopped it
        // halfway.
        if (frame)
            suitetest::destroyNow(frame);
        // The listener is a member of this fixture, so the node must let go of it before the
        // fixture is destroyed.
        if (node)
            node->unregisterListener(&nodeFrames);
        // Clearing comes before the count of tasks below, which would otherwise still include
        // those of the manager.
        if (manager)
            manager->clear();
        EXPECT_TRUE(suitetest::scheduledTasksAtMost(tasksBefore)) << "the dispatcher kept a cleared task";
        manager.reset();
        listen.reset();
        node.reset();
        globalSerializer.remove("signals", true);
    }
    static void fill(View* v)
    {
        wxCommandEvent e(FILL_SIGNAL_VIEW);
        // Processed at once and not queued, so the rows are complete when the call returns.
        v->GetEventHandler()->ProcessEvent(e);
    }
    std::vector<std::string> children(View* v, const wxTreeItemId& parent)
    {
        std::vector<std::string> names;
        wxTreeItemIdValue cookie;
        // Direct children only, in the order shown; the cookie carries the state of this one
        // iteration.
        for (wxTreeItemId c = v->GetFirstChild(parent, cookie); c.IsOk(); c = v->GetNextChild(parent, cookie))
            names.push_back(v->GetItemText(c).utf8_string());
        return names;
    }
    wxTreeItemId row(View* v, const std::vector<std::string>& labels)
    {
        // Goes down one level per label, starting below the root, so the root's own text is not
        // part of the path. No labels give the root, and an unknown label gives an invalid item.
        wxTreeItemId at = v->GetRootItem();
        for (const std::string& label : labels) {
            wxTreeItemIdValue cookie;
            wxTreeItemId c = v->GetFirstChild(at, cookie);
            while (c.IsOk() && v->GetItemText(c).utf8_string() != label)
                c = v->GetNextChild(at, cookie);
            at = c;
            // Stops before the next round would ask an invalid item for its children.
            if (!at.IsOk())
                break;
        }
        return at;
    }
    std::vector<std::string> columns(View* v, const std::vector<std::string>& labels)
    {
        const wxTreeItemId r = row(v, labels);
        // Column 0 is the name; 1, 2 and 3 are the value, the minimum and the maximum.
        return {v->GetItemText(r, 1).utf8_string(), v->GetItemText(r, 2).utf8_string(),
                v->GetItemText(r, 3).utf8_string()};
    }
    boost::shared_ptr<Signal> signal(const std::string& path)
    {
        boost::shared_ptr<Signal> s;
        // The path is "message:signal", or "message:list:signal" for a multiplexed message. The
        // result 1 means that it was found.
        EXPECT_EQ(manager->getSignalByName(path, &s), 1) << path;
        return s;
    }
    // Types a value into a row as the user commits an edit.
    void type(View* v, const std::vector<std::string>& labels, const std::string& text)
    {
        const wxTreeItemId r = row(v, labels);
        // ChangeValue stores the value in the model and then reports the change, which is the path
        // an edit in the control takes. Column 1 is the value.
        v->GetDataView()->GetModel()->ChangeValue(wxVariant(wxString::FromUTF8(text)), wxDataViewItem(r.GetID()), 1);
    }

    // Declared first and so destroyed last: the simulated bus outlives the channels that are open
    // on it.
    suitetest::BusFixture sim;
    boost::shared_ptr<tarnix::channel::Channel> listen, node;
    boost::shared_ptr<SignalManager> manager;
    Frames nodeFrames;
    wxFrame* frame = nullptr;
    View* rxView = nullptr;
    View* txView = nullptr;
    size_t tasksBefore = 0;
};

TEST_F(SignalViewTest, FillShowsEachListInItsViewWithTextsByType)
{
    EXPECT_EQ(rxView->GetItemText(rxView->GetRootItem()), "Vehicle");
    EXPECT_TRUE(rxView->IsExpanded(rxView->GetRootItem()));
    EXPECT_EQ(children(rxView, rxView->GetRootItem()), (std::vector<std::string>{"Rx", "Mixed"}));
    // "Mixed" is in both views because the split is made per list: the generated "On" counts as
    // transmitted, the other one as received.
    EXPECT_EQ(children(txView, txView->GetRootItem()), (std::vector<std::string>{"Mixed", "Tx"}));
    EXPECT_EQ(children(rxView, row(rxView, {"Rx"})), (std::vector<std::string>{"u", "i", "d", "b", "n"}));
    EXPECT_EQ(children(rxView, row(rxView, {"Mixed"})), (std::vector<std::string>{"Off"}));
    EXPECT_EQ(children(txView, row(txView, {"Mixed"})), (std::vector<std::string>{"On"}));
    // A multiplexed message has a level for its lists, while the signals of a plain message hang
    // directly below it, as with "Tx".
    EXPECT_EQ(children(txView, row(txView, {"Mixed", "On"})), (std::vector<std::string>{"x"}));
    EXPECT_EQ(children(txView, row(txView, {"Tx"})), (std::vector<std::string>{"t"}));

    auto data = [&](View* v, const std::vector<std::string>& labels) {
        // Message rows carry no data, hence the null check. The data of the other rows is the path
        // used to look them up.
        auto* d = static_cast<StringTreeItemData*>(v->GetItemData(row(v, labels)));
        return d ? d->getString() : std::string("(none)");
    };
    EXPECT_EQ(data(rxView, {"Rx"}), "(none)");
    EXPECT_EQ(data(rxView, {"Rx", "u"}), "Rx:u");
    EXPECT_EQ(data(txView, {"Mixed", "On"}), "Mixed:On");
    EXPECT_EQ(data(txView, {"Mixed", "On", "x"}), "Mixed:On:x");

    // Unsigned values print unsigned (4294967295, not -1); unknown types leave the row empty.
    signal("Rx:u")->updateValue(4294967295.0);
    // Integer texts cut off the fraction, so -7.9 shows as -7 and is not rounded to -8.
    signal("Rx:i")->updateValue(-7.9);
    signal("Rx:d")->updateValue(3.14159);
    signal("Rx:b")->updateValue(1.0);
    // The fill reads the current values, so the rows are right before the queued updates have run.
    fill(rxView);
    EXPECT_EQ(columns(rxView, {"Rx", "u"}), (std::vector<std::string>{"4294967295", "0", "4294967295"}));
    EXPECT_EQ(columns(rxView, {"Rx", "i"}), (std::vector<std::string>{"-7", "-100", "100"}));
    EXPECT_EQ(columns(rxView, {"Rx", "d"}), (std::vector<std::string>{"3.14", "0.50", "99.25"}));
    EXPECT_EQ(columns(rxView, {"Rx", "b"}), (std::vector<std::string>{"TRUE", "FALSE", "TRUE"}));
    EXPECT_EQ(columns(rxView, {"Rx", "n"}), (std::vector<std::string>{"", "", ""}));
    wxString text;
    // Values outside the integer type are clamped to its limits and do not wrap: -5 becomes 0 as
    // unsigned, 1e12 becomes 2147483647 as signed.
    EXPECT_TRUE(SignalViewListCtrl::valueText(Signal::TYPE_UINT, -5, &text));
    EXPECT_EQ(text, "0");
    EXPECT_TRUE(SignalViewListCtrl::valueText(Signal::TYPE_INT, 1e12, &text));
    EXPECT_EQ(text, "2147483647");
    // A signal marked hexadecimal.
    struct Hex {
        int type;
        double value;
        const char* text;
    };
    for (const Hex& h : {Hex{Signal::TYPE_UINT, 2469, "0x9A5"}, Hex{Signal::TYPE_UINT, 4294967295.0, "0xFFFFFFFF"},
                         Hex{Signal::TYPE_INT, -12, "-0xC"}, Hex{Signal::TYPE_INT, 31, "0x1F"},
                         Hex{Signal::TYPE_DOUBLE, 2.5, "2.50"}}) {
        // In hexadecimal the sign stands before the prefix, so -12 gives "-0xC" and not a two's
        // complement pattern. Doubles ignore the flag.
        EXPECT_TRUE(SignalViewListCtrl::valueText(h.type, h.value, &text, true));
        EXPECT_EQ(text, h.text);
    }
    suitetest::pump(); // the updates queued by the changes above

    // An empty database name gives an empty root text.
    globalSerializer.store("signals.name", "");
    fill(txView);
    EXPECT_EQ(txView->GetItemText(txView->GetRootItem()), "");
}

TEST_F(SignalViewTest, FramesOfABusNodeUpdateTheValuesOncePerRow)
{
    KVX_CAN_MSG f{};
    f.id = 0x100;
    f.length = 5;
    // The database counts bytes from 1, so msg[0] is byte 1 (signal "u") and msg[1] is byte 2
    // (signal "i").
    f.msg[0] = 42;
    f.msg[1] = 50;
    ASSERT_EQ(node->queueMsg(f, false, false, 0), 0);
    // The frame reaches the view through the bus and the event queue, so the test pumps until the
    // text appears. The row is looked up anew in each round.
    EXPECT_TRUE(suitetest::pumpUntil([&] { return rxView->GetItemText(row(rxView, {"Rx", "u"}), 1) == "42"; }));
    EXPECT_TRUE(suitetest::pumpUntil([&] { return rxView->GetItemText(row(rxView, {"Rx", "i"}), 1) == "50"; }));

    // Two changes before the update runs queue one event; the row shows the second value.
    suitetest::pump();
    // The frame above has already queued events, so only the difference counts. The pump before it
    // matters too: a flag still set would suppress the event expected here.
    const int before = rxView->queued;
    signal("Rx:u")->updateValue(5.0);
    signal("Rx:u")->updateValue(6.0);
    // The first change sets the flag and queues the event; the second finds the flag set and adds
    // nothing.
    EXPECT_EQ(rxView->queued - before, 1);
    EXPECT_TRUE(rxView->pending("Rx:u"));
    EXPECT_EQ(txView->queued, 0); // the transmitted view does not show it
    suitetest::pump();
    EXPECT_FALSE(rxView->pending("Rx:u"));
    // The handler reads the signal when it runs, which is why the row shows 6 although the event
    // was queued for 5.
    EXPECT_EQ(rxView->GetItemText(row(rxView, {"Rx", "u"}), 1), "6");

    // An update whose row is gone still clears its flag, so the row is not stuck.
    signal("Rx:u")->updateValue(7.0);
    // The row disappears while its event is still in the queue, so the handler finds no row for
    // the path.
    rxView->DeleteChildren(row(rxView, {"Rx"}));
    suitetest::pump();
    EXPECT_FALSE(rxView->pending("Rx:u"));
    fill(rxView);
    // If the flag were still set, this change would queue nothing and the row would stay at the 7
    // that the fill put there.
    signal("Rx:u")->updateValue(8.0);
    suitetest::pump();
    EXPECT_EQ(rxView->GetItemText(row(rxView, {"Rx", "u"}), 1), "8");
}

TEST_F(SignalViewTest, TypedValuesWithinTheLimitsAreSentOnce)
{
    // The node decodes what arrives with the same database.
    const size_t withoutDecoder = suitetest::scheduledTasks();
    // A second manager on the node's channel reads the same stored database, so a sent frame can
    // be checked by its decoded value as well as by its identifier.
    auto decoder = SignalManager::Create(node);
    decoder->deserialize("signals", globalSerializer);
    boost::shared_ptr<Signal> seen;
    ASSERT_EQ(decoder->getSignalByName("Tx:t", &seen), 1);
    // The level with the decoder in place; once the count is back at it, the task of a send has
    // finished.
    const size_t idle = suitetest::scheduledTasks();

    type(txView, {"Tx", "t"}, "200"); // the maximum is accepted
    EXPECT_TRUE(suitetest::pumpUntil([&] { return nodeFrames.of(0x300) == 1; }));
    EXPECT_EQ(signal("Tx:t")->getMaxLimit(), 200);
    double value = 0;
    // The frame can be counted before the decoder has processed it, so the value needs a wait of
    // its own.
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        seen->getValue(&value);
        return value == 200;
    }));
    suitetest::pump();
    EXPECT_EQ(txView->GetItemText(row(txView, {"Tx", "t"}), 1), "200");
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle)); // the send's task is done
    // Waits for frames still on their way, so that a wrongly repeated send would be included in
    // the count below.
    ASSERT_TRUE(suitetest::framesArrived(*listen, *node));
    EXPECT_EQ(nodeFrames.of(0x300), 1u);

    // Text that is no number, a NaN and values outside the limits: the box, nothing sent.
    for (const char* text : {"abc", "", "12x", "nan", "9.5", "201"}) {
        // The limits are 10 and 200, so 9.5 and 201 lie just outside, and "12x" shows that the
        // whole text must be a number. The macro answers the modal box, which would otherwise
        // block the test, and fails if none appears.
        wxTEST_DIALOG(type(txView, {"Tx", "t"}, text),
                      suitetest::Message(wxID_OK, "Error invalid value given (Signal: 't').", "Error"));
        double now = 0;
        signal("Tx:t")->getValue(&now);
        EXPECT_EQ(now, 200) << text;
        // The row shows what the signal holds, which is what was sent.
        EXPECT_EQ(txView->GetItemText(row(txView, {"Tx", "t"}), 1), "200") << text;
    }
    // The minimum is accepted as well. The count goes from 1 to 2, which also shows that none of
    // the refused texts sent a frame.
    type(txView, {"Tx", "t"}, "10");
    EXPECT_TRUE(suitetest::pumpUntil([&] { return nodeFrames.of(0x300) == 2; }));
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(suitetest::framesArrived(*listen, *node));
    EXPECT_EQ(nodeFrames.of(0x300), 2u);
    // Ends the decoder's tasks while the node still exists, and the count must return to what it
    // was without it.
    decoder->clear();
    EXPECT_TRUE(suitetest::scheduledTasksAtMost(withoutDecoder));
}

TEST_F(SignalViewTest, ViewDestroyedWhileAProducerThreadUpdates)
{
    // A view of its own class (a subclass would have to detach in its own
    // destructor, before its part of the object goes).
    auto* view =
        new SignalViewListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                               wxDefaultValidator, "wxTreeListCtrl", SignalViewListCtrl::RX_SIGNALS);
    view->setSignalManager(manager);
    for (int i = 0; i < 2; ++i) { // a second fill: still one registration per signal
        wxCommandEvent e(FILL_SIGNAL_VIEW);
        view->GetEventHandler()->ProcessEvent(e);
    }
    std::atomic<bool> stop{false};
    const auto u = signal("Rx:u");
    // Updates without a pause, so that the destruction below is likely to fall into a running
    // update.
    std::thread producer([&] {
        for (unsigned i = 0; !stop; ++i)
            u->updateValue(static_cast<double>(i % 1000));
    });
    for (int i = 0; i < 20; ++i) {
        suitetest::pump();
        std::this_thread::sleep_for(1ms);
    }
    // A child window is deleted within this call. The thread keeps updating during the following
    // 20 rounds, so a registration left behind would call into the deleted view.
    view->Destroy();
    for (int i = 0; i < 20; ++i) {
        suitetest::pump();
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    // The thread refers to local variables of this test, so it has to end before they do.
    producer.join();
}

TEST_F(SignalViewTest, TypingWhileAnUpdaterRunsAtOneKilohertz)
{
    std::atomic<bool> stop{false};
    const auto t = signal("Tx:t");
    std::thread updater([&] {
        for (unsigned i = 0; !stop; ++i) {
            // The values run from 10 to 199, inside the limits of "t", as do the typed ones, 10 to
            // 59. No error box can interrupt the loop.
            t->updateValue(static_cast<double>(10 + i % 190));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 50; ++i) {
        type(txView, {"Tx", "t"}, std::to_string(10 + i));
        suitetest::pump();
    }
    stop = true;
    updater.join();
    // With the updater joined no new event can arrive, so after this pump the row has caught up
    // with the signal.
    suitetest::pump();
    double value = 0;
    t->getValue(&value);
    wxString text;
    // Which thread wrote last differs from run to run, so the expected text is made from the value
    // the signal holds now.
    SignalViewListCtrl::valueText(Signal::TYPE_UINT, value, &text);
    EXPECT_EQ(txView->GetItemText(row(txView, {"Tx", "t"}), 1), text);
}

TEST_F(SignalViewTest, ScreenshotIsWritten)
{
    signal("Rx:u")->updateValue(42.0);
    signal("Rx:d")->updateValue(12.5);
    // Lets the two queued updates reach their rows, so the picture shows 42 and 12.50.
    suitetest::pump();
    for (View* v : {rxView, txView}) {
        v->Expand(row(v, {"Mixed"}));
        v->Expand(row(v, {"Rx"}));
        v->Expand(row(v, {"Tx"}));
        v->Expand(row(v, {"Mixed", "On"}));
        v->Expand(row(v, {"Mixed", "Off"}));
    }
    suitetest::screenshot(frame, "signal_views");
}

} // namespace
