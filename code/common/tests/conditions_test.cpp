// Message conditions: evaluation over a table of messages, counting, reset,
// clone, the factory's names, and trees stored, restored and evaluated again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "channel/Channel.h"
#include "conditions/Conditions.h"
#include "serializer/Serializer.h"

using namespace tarnix::conditions;
using tarnix::serializer::Serializer;

namespace {

// Builds the payload as the conditions read it: the identifier in the first four bytes, the length
// in the fifth. The rest is zero, so messages that are not CAN frames also have length 0.
KVX_MSG msg(uint8_t type, uint32_t id = 0, uint8_t length = 0)
{
    KVX_MSG m{};
    m.type = type;
    std::memcpy(m.payload, &id, 4);
    m.payload[4] = length;
    return m;
}

// Every kind of message the channel fans out.
const std::vector<KVX_MSG>& messages()
{
    // The order is part of the tests: column n of each expected row in the table below belongs to
    // entry n here. Adding a message means extending all those rows and the R(11, false) ones.
    static const std::vector<KVX_MSG> all = {
        msg(KVX_MT_STD_DATA, 0x100, 8), msg(KVX_MT_STD_RTR, 0x100, 0),
        msg(KVX_MT_EXT_DATA, 0x100, 2), msg(KVX_MT_EXT_RTR, 0x1ABCDEF, 0),
        msg(KVX_MT_STD_DATA, 0x1FF, 3), msg(KVX_MT_STD_DATA, 0x200, 7),
        msg(KVX_MT_BUS_ERROR),          msg(KVX_MT_CAN_STATE),
        msg(KVX_MT_STD_DATA, 0x0FF, 0), msg(KVX_MT_OVERRUN),
        msg(KVX_MT_EXT_DATA, 0x1FF, 8),
    };
    return all;
}

// Evaluates the messages in list order on the same node, so a counting node moves on during the
// run. A second run gives the same results only after a reset.
std::vector<bool> results(ConditionOperand& c)
{
    std::vector<bool> r;
    for (const KVX_MSG& m : messages())
        r.push_back(c.evaluate(&m));
    return r;
}

// Stores the tree, rebuilds it from the document and hands it back.
std::unique_ptr<ConditionOperand> roundTrip(ConditionOperand& c)
{
    // The tree goes through the stored document, so the result shares no node with the original.
    // getCondition passes the rebuilt tree on, and the caller owns it; it is null if the type was
    // not recognised.
    Serializer s("ostrevi2");
    s.store("filter", c);
    RestoreCondition restore;
    s.restore("filter", restore);
    return std::unique_ptr<ConditionOperand>(restore.getCondition());
}

using R = std::vector<bool>;

} // namespace

TEST(Conditions, EvaluateOverEveryMessageKind)
{
    // Two rows worked out. Mask: 0x1F0 and the identifier are both masked with 0xF0F, so 0x100
    // gives 0x100 and matches, while 0x1FF gives 0x10F and does not. Frames 3: the two 0x100
    // frames count 1 and 2, the third frame makes it true, and the bus error, state and overrun
    // entries give false without being counted.
    struct Case {
        const char* what;
        ConditionOperand* node;
        // One result per entry of messages(). The rows with a missing operand expect false
        // throughout, even for an Or whose other operand is true.
        R expected;
    };
    // std, std rtr, ext, ext rtr, std 1FF, std 200, bus error, state, std 0FF, overrun, ext 1FF
    Case cases[] = {
        {"id std", new CanIdCondition(0x100, false), R{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"id ext", new CanIdCondition(0x100, true), R{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"not id", new NotCondition(new CanIdCondition(0x100, false)), R{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"range", new CanRangeIdCondition(0x100, 0x1FF, false), R{1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"range ext", new CanRangeIdCondition(0x100, 0x1FFFFFFF, true), R{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"mask", new CanIdMaskCondition(0x1F0, 0xF0F, KVX_MT_STD_DATA), R{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mask 0", new CanIdMaskCondition(0, 0, KVX_MT_EXT_DATA), R{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"len", new CanLenCondition(8), R{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"len 0", new CanLenCondition(0), R{0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0}},
        {"type", new CanTypeCondition(KVX_MT_CAN_STATE), R{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"state", new CanStateCondition(), R(11, false)},
        {"and", new AndCondition(new CanLenCondition(8), new CanIdCondition(0x1FF, true)),
         R{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"or", new OrCondition(new CanTypeCondition(KVX_MT_BUS_ERROR), new CanIdCondition(0x200, false)),
         R{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"bus errors 0", new CanBusErrorCondition(0), R{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"frames 0", new CanMsgCountCondition(0), R{1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1}},
        {"frames 3", new CanMsgCountCondition(3), R{0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1}},
        {"empty and", ConditionFactory::createCondition("Condition_And"), R(11, false)},
        {"empty or", ConditionFactory::createCondition("Condition_Or"), R(11, false)},
        {"half or", new OrCondition(new BoolCondition(true), nullptr), R(11, false)},
        {"empty not", ConditionFactory::createCondition("Condition_Not"), R(11, false)},
        {"default id", ConditionFactory::createCondition("Condition_CanId"), R(11, false)},
        {"default mask", ConditionFactory::createCondition("Condition_CanIdMask"), R(11, false)},
        {"default len", ConditionFactory::createCondition("Condition_CanLen"), R(11, false)},
    };
    for (Case& c : cases) {
        // Takes over the raw pointer from the table, so the node is deleted at the end of its
        // round.
        std::unique_ptr<ConditionOperand> node(c.node);
        ASSERT_NE(node, nullptr) << c.what;
        // A copy and a stored-and-restored tree give the same results
        // (counting nodes start again at 0 in both).
        std::unique_ptr<ConditionOperand> copy(node->clone());
        // Copy and stored form are both made before the first evaluation. Later, the stored tree
        // would carry the count already reached, and its results would differ from the row.
        std::unique_ptr<ConditionOperand> restored = roundTrip(*node);
        EXPECT_EQ(results(*node), c.expected) << c.what;
        if (copy) {
            EXPECT_EQ(results(*copy), c.expected) << c.what << " (clone)";
        }
        {
            ASSERT_NE(restored, nullptr) << c.what;
            // The results alone could match by chance, as in the rows that are false throughout,
            // so the type is compared too.
            EXPECT_EQ(restored->getTypeString(), node->getTypeString());
            EXPECT_EQ(results(*restored), c.expected) << c.what << " (restored)";
        }
        // Brings counting nodes back to 0, so that the second run starts like the first.
        node->reset();
        EXPECT_EQ(results(*node), c.expected) << c.what << " (after reset)";
    }
}

TEST(Conditions, CountsResetAndTravelWithTheTree)
{
    // The condition turns true at the third counted frame and stays true. The bus error and the
    // state message neither count nor match, so the four frames evaluated here leave the count at
    // 4.
    CanMsgCountCondition three(3);
    const KVX_MSG frame = msg(KVX_MT_STD_DATA, 1, 0), error = msg(KVX_MT_BUS_ERROR), state = msg(KVX_MT_CAN_STATE);
    EXPECT_FALSE(three.evaluate(&frame));
    EXPECT_FALSE(three.evaluate(&error));
    EXPECT_FALSE(three.evaluate(&state));
    EXPECT_FALSE(three.evaluate(&frame));
    EXPECT_TRUE(three.evaluate(&frame));
    EXPECT_TRUE(three.evaluate(&frame));
    // The count is stored and restored; a copy starts at 0.
    auto restored = roundTrip(three);
    EXPECT_EQ(static_cast<CanMsgCountCondition*>(restored.get())->getCount(), 4u);
    // A clone keeps the limit but not the progress, unlike the stored form.
    std::unique_ptr<ConditionOperand> copy(three.clone());
    EXPECT_EQ(static_cast<CanMsgCountCondition*>(copy.get())->getCount(), 0u);
    three.reset();
    // After the reset this frame is number 1 of 3, so the result is false again.
    EXPECT_FALSE(three.evaluate(&frame));

    // The right operand counts only the messages it is evaluated on.
    auto* counter = new CanMsgCountCondition(100);
    // The raw pointer to the counter is kept to look inside the tree. It is valid while `either`
    // exists and is not deleted here, because the tree has taken it over.
    OrCondition either(new CanIdCondition(1, false), counter);
    // Identifier 1 matches on the left, so the Or never reaches the counter. Identifier 2 below
    // does not match, so the counter is asked once and stands at 1.
    either.evaluate(&frame); // decided by the left
    const KVX_MSG other = msg(KVX_MT_STD_DATA, 2, 0);
    either.evaluate(&other);
    EXPECT_EQ(counter->getCount(), 1u);

    // A restoring wrapper never matches; its copy and its tree are the
    // caller's to delete.
    auto* held = new BoolCondition(true);
    RestoreCondition wrapper(held);
    EXPECT_FALSE(wrapper.evaluate(&frame));
    std::unique_ptr<ConditionOperand> wrapperCopy(wrapper.clone());
    ASSERT_NE(wrapperCopy, nullptr);
    // The clone of the wrapper holds a clone of the tree, which needs an owner of its own. The
    // original stays with `held` and is deleted separately below.
    std::unique_ptr<ConditionOperand> heldCopy(static_cast<RestoreCondition*>(wrapperCopy.get())->getCondition());
    EXPECT_TRUE(heldCopy->evaluate(&frame));
    delete held;
    // With no tree inside there is nothing to copy, so clone gives null.
    EXPECT_EQ(RestoreCondition().clone(), nullptr);

    BoolCondition yes(true);
    EXPECT_TRUE(yes.evaluate(&frame));
    // Resetting a BoolCondition sets its value to false. Resetting a tree that contains one can
    // therefore change what the tree matches, not just its counts.
    yes.reset();
    EXPECT_FALSE(yes.evaluate(&frame));
}

TEST(Conditions, StoredFormAndFactoryNames)
{
    Serializer s("ostrevi2");
    // Chosen to show nesting in the stored names: operands are stored as condition_1 and
    // condition_2, and the single operand of a Not is condition_1.
    OrCondition tree(new CanRangeIdCondition(0x100, 0x1FF, false), new NotCondition(new BoolCondition(true)));
    s.store("filter", tree);
    std::string type;
    int from = 0;
    bool value = false;
    // The defaults passed to these restores differ from the expected values, so a key that is not
    // there would fail the check.
    s.restore("filter.conditionType", &type, "");
    EXPECT_EQ(type, "Condition_Or");
    s.restore("filter.condition_1.from", &from, 0);
    EXPECT_EQ(from, 0x100);
    // The path goes from the Or to its right operand, the Not, and from there to the BoolCondition
    // inside it.
    s.restore("filter.condition_2.condition_1.bool_value", &value, false);
    EXPECT_TRUE(value);

    // Both spellings of the two renamed types restore to the same class.
    s.store("old.conditionType", std::string("Condition_CanId"));
    // No frame format is stored with the identifier, and the restored node still matches a
    // standard frame below.
    s.store("old.id", 0x123);
    s.store("count.conditionType", std::string("CountCondition_CanMsgCount"));
    s.store("count.number", 2);
    s.store("count.count", 1);
    RestoreCondition r;
    s.restore("old", r);
    std::unique_ptr<ConditionOperand> id(r.getCondition());
    // The restored node names itself in its own spelling, whichever one was in the document.
    EXPECT_EQ(id->getTypeString(), "Condition_CanID");
    const KVX_MSG frame = msg(KVX_MT_STD_DATA, 0x123, 0);
    EXPECT_TRUE(id->evaluate(&frame));
    RestoreCondition r2; // the first one still holds the tree taken over above
    s.restore("count", r2);
    std::unique_ptr<ConditionOperand> count(r2.getCondition());
    EXPECT_EQ(count->getTypeString(), "Condition_CanMsgCount");
    EXPECT_TRUE(count->evaluate(&frame)); // 1 stored, 2 now

    // Names must match exactly: upper and lower case count, and so does a trailing blank. The
    // restoring wrapper cannot be made by name either.
    for (const char* unknown : {"Condition_Restore", "condition_and", "", "Condition_And "})
        EXPECT_EQ(ConditionFactory::createCondition(unknown), nullptr) << unknown;
    s.store("bad.conditionType", std::string("Condition_Nope"));
    RestoreCondition r3;
    s.restore("bad", r3);
    // An unknown type gives no tree and no error, so a caller has to test for null. The wrapper is
    // still empty and can be used for the next restore.
    EXPECT_EQ(r3.getCondition(), nullptr);
    s.store("half.conditionType", std::string("Condition_And"));
    s.store("half.condition_1.conditionType", std::string("Condition_Nope"));
    s.store("half.condition_2.conditionType", std::string("Condition_Bool"));
    s.restore("half", r3);
    std::unique_ptr<ConditionOperand> half(r3.getCondition());
    ASSERT_NE(half, nullptr);
    // An unknown operand leaves its own place empty and does not stop the rest: the node itself
    // and the right operand are restored. Such a half-filled node evaluates to false, as the table
    // above shows for the Or.
    EXPECT_EQ(static_cast<Condition*>(half.get())->getLeftCondition(), nullptr);
    EXPECT_NE(static_cast<Condition*>(half.get())->getRightCondition(), nullptr);
}

TEST(Conditions, FilterIdsNeedAnOpenChannel)
{
    tarnix::channel::Channel closed;
    // 0 is the refusal of a channel that was never opened. The null below shows that the refused
    // call leaves no condition behind.
    EXPECT_EQ(closed.addFilterId(0x100, false), 0);
    EXPECT_EQ(closed.getCondition(), nullptr);
}
