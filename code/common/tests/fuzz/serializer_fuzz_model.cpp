// The readers of the suite's objects that the loader fuzz target drives.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conditions/Conditions.h"
#include "serializer/Serializer.h"
#include "signals/Message.h"

// Rebuilds a filter tree and up to 64 messages from the loaded document, runs each on made-up
// frames, then stores them back into the same serializer under "filter_copy" and
// "copy.message[i]". The caller's save afterwards therefore writes these copies as well.
void readAsSuite(tarnix::serializer::Serializer& s)
{
    tarnix::conditions::RestoreCondition restore;
    s.restore("filter", restore);
    // The tree is owned here from now on; a document that yields no condition gives null, and the
    // whole filter part is passed over.
    std::unique_ptr<tarnix::conditions::ConditionOperand> tree(restore.getCondition());
    if (tree) {
        KVX_MSG m{};
        for (uint8_t type : {1, 8, 16, 17, 23}) {
            m.type = type;
            tree->evaluate(&m);
        }
        std::unique_ptr<tarnix::conditions::ConditionOperand> copy(tree->clone());
        s.store("filter_copy", *tree);
    }
    // The signal database: every message decodes and encodes a frame.
    const unsigned int n = s.count("signals.message");
    // The count comes from the input, so the cap of 64 bounds the work that one document can ask
    // for.
    for (unsigned int i = 0; i < n && i < 64; ++i) {
        auto message = tarnix::signals::Message::Create("empty", 0, 1, 0, false);
        s.restore("signals.message[" + std::to_string(i) + "]", *message);
        KVX_CAN_MSG frame{};
        frame.id = message->getIdentifier();
        frame.length = message->getLength();
        std::memset(frame.msg, 0xA5, sizeof frame.msg);
        message->input(frame);
        std::vector<boost::shared_ptr<tarnix::signals::SignalList>> lists;
        message->getLists(&lists);
        for (const auto& list : lists) {
            // Each list encodes its own signals first; the message then encodes into the same
            // frame for that list's multiplexer value.
            list->toCanMsg(frame);
            message->toCanMsg(frame, list->getMuxValue());
        }
        message->serialize("copy.message[" + std::to_string(i) + "]", s);
    }
}
