/*
 * Evaluates the larger message conditions and moves condition trees to and from a Serializer. A
 * stored node is its type name under ".conditionType" plus its own fields, with operands below
 * ".condition_1" and ".condition_2". Restoring runs from the top down: the type name is read
 * first, ConditionFactory makes an empty node of that type, and the node then reads its fields
 * from the same path. RestoreCondition does this for the root, Condition for the operands.
 */
#include "conditions/Conditions.h"

#include "channel/FrameTypes.h"

#include "support/ByteOrder.h"

namespace tarnix::conditions {

using serializer::Serializer;

namespace {

uint32_t identifierOf(const KVX_MSG* msg) { return support::load_le32(msg->payload); }

// Data and remote frames match alike. A message that is no CAN frame fails both ways, which keeps
// other payloads from passing as an identifier.
bool typeMatches(const KVX_MSG* msg, bool extended)
{
    return extended ? (msg->type == KVX_MT_EXT_DATA || msg->type == KVX_MT_EXT_RTR)
                    : (msg->type == KVX_MT_STD_DATA || msg->type == KVX_MT_STD_RTR);
}

void storeType(const std::string& path, Serializer& s, ConditionOperand& node)
{
    s.store(path + ".conditionType", node.getTypeString());
}

// Goes through int, as the stored values do. A mask of 0xFFFFFFFF is stored as -1 and the cast
// back yields 0xFFFFFFFF again.
void restoreUnsigned(Serializer& s, const std::string& key, uint32_t* value, uint32_t fallback)
{
    int v;
    s.restore(key, &v, static_cast<int>(fallback));
    *value = static_cast<uint32_t>(v);
}

} // namespace

// Serves And, Or and Not, since getTypeString is virtual. An absent operand writes nothing.
void Condition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    if (m_Left)
        s.store(path + ".condition_1", *m_Left);
    if (m_Right)
        s.store(path + ".condition_2", *m_Right);
}

void Condition::deserialize(std::string path, Serializer& s)
{
    std::string leftType, rightType;
    s.restore(path + ".condition_1.conditionType", &leftType, "No entry");
    s.restore(path + ".condition_2.conditionType", &rightType, "No entry");
    // "No entry" is no type the factory knows, so a missing operand becomes null. The previous
    // operands are deleted either way.
    m_Left.reset(ConditionFactory::createCondition(leftType));
    m_Right.reset(ConditionFactory::createCondition(rightType));
    if (m_Left)
        s.restore(path + ".condition_1", *m_Left);
    if (m_Right)
        s.restore(path + ".condition_2", *m_Right);
}

void Condition::reset()
{
    if (m_Left)
        m_Left->reset();
    if (m_Right)
        m_Right->reset();
}

// False while an operand is missing. The right side is not evaluated when the left is false, so a
// counter there counts just what the left accepts: with identifier 0x100 on the left and a frame
// count of 3 on the right, the third frame with 0x100 is the first to pass.
bool AndCondition::evaluate(const KVX_MSG* msg)
{
    return m_Left && m_Right && m_Left->evaluate(msg) && m_Right->evaluate(msg);
}

// Needs both operands too: one true operand without the other gives false. A counter on the right
// misses the messages the left accepts.
bool OrCondition::evaluate(const KVX_MSG* msg)
{
    return m_Left && m_Right && (m_Left->evaluate(msg) || m_Right->evaluate(msg));
}

void BoolCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".bool_value", m_Value);
}

void BoolCondition::deserialize(std::string path, Serializer& s) { s.restore(path + ".bool_value", &m_Value, false); }

bool CanIdCondition::evaluate(const KVX_MSG* msg) { return identifierOf(msg) == m_Id && typeMatches(msg, m_Extended); }

void CanIdCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".id", static_cast<int>(m_Id));
    s.store(path + ".ext", m_Extended);
}

void CanIdCondition::deserialize(std::string path, Serializer& s)
{
    restoreUnsigned(s, path + ".id", &m_Id, 0x20000000);
    s.restore(path + ".ext", &m_Extended, false);
}

// Both bounds belong to the range; with from above to nothing matches.
bool CanRangeIdCondition::evaluate(const KVX_MSG* msg)
{
    const uint32_t id = identifierOf(msg);
    return m_From <= id && id <= m_To && typeMatches(msg, m_Extended);
}

void CanRangeIdCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".from", static_cast<int>(m_From));
    s.store(path + ".to", static_cast<int>(m_To));
    s.store(path + ".ext", m_Extended);
}

void CanRangeIdCondition::deserialize(std::string path, Serializer& s)
{
    restoreUnsigned(s, path + ".from", &m_From, 0x20000000);
    restoreUnsigned(s, path + ".to", &m_To, 0x20000000);
    s.restore(path + ".ext", &m_Extended, false);
}

void CanRangeIdCondition::getIds(uint32_t* from, uint32_t* to, bool* extended) const
{
    *from = m_From;
    *to = m_To;
    *extended = m_Extended;
}

// Bits that are 0 in the mask are ignored on both sides. With id 0x120 and mask 0x7F0, 0x125
// passes (0x125 & 0x7F0 is 0x120) and 0x130 does not. Mask 0 leaves just the type test, which is
// exact: data and remote frames differ here.
bool CanIdMaskCondition::evaluate(const KVX_MSG* msg)
{
    return (identifierOf(msg) & m_Mask) == (m_Id & m_Mask) && msg->type == m_Type;
}

void CanIdMaskCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".id", static_cast<int>(m_Id));
    s.store(path + ".mask", static_cast<int>(m_Mask));
    s.store(path + ".type", static_cast<int>(m_Type));
}

void CanIdMaskCondition::deserialize(std::string path, Serializer& s)
{
    restoreUnsigned(s, path + ".id", &m_Id, 0x20000000);
    restoreUnsigned(s, path + ".mask", &m_Mask, 0);
    s.restore(path + ".type", &m_Type, 0);
}

void CanLenCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".length", static_cast<int>(m_Length));
}

void CanLenCondition::deserialize(std::string path, Serializer& s) { s.restore(path + ".length", &m_Length, 9); }

void CanTypeCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".type", static_cast<int>(m_Type));
}

void CanTypeCondition::deserialize(std::string path, Serializer& s) { s.restore(path + ".type", &m_Type, 0); }

void CanStateCondition::serialize(std::string path, Serializer& s) { storeType(path, s, *this); }

// The count is stored as well, so a restored node goes on counting: with number 5 and count 3 it
// turns true on the second message counted.
void CountCondition::serialize(std::string path, Serializer& s)
{
    storeType(path, s, *this);
    s.store(path + ".number", static_cast<int>(m_Number));
    s.store(path + ".count", static_cast<int>(m_Count));
}

void CountCondition::deserialize(std::string path, Serializer& s)
{
    restoreUnsigned(s, path + ".number", &m_Number, 0);
    restoreUnsigned(s, path + ".count", &m_Count, 0);
}

// The type test must come first, or other messages would advance the counter.
bool CanMsgCountCondition::evaluate(const KVX_MSG* msg) { return channel::isCanFrame(msg->type) && count(); }

void RestoreCondition::deserialize(std::string path, Serializer& s)
{
    delete m_Condition;
    // Cleared at once so that the member does not point to a deleted tree while the new one is
    // read. It stays null if the factory does not know the type.
    m_Condition = nullptr;
    std::string type;
    s.restore(path + ".conditionType", &type, "");
    m_Condition = ConditionFactory::createCondition(type);
    if (m_Condition)
        m_Condition->deserialize(path, s);
}

// The names must agree with the getTypeString results, otherwise a stored node comes back as null.
// Two types are accepted under a second spelling as well.
ConditionOperand* ConditionFactory::createCondition(const std::string& t)
{
    if (t == "Condition_And")
        return new AndCondition();
    if (t == "Condition_Or")
        return new OrCondition();
    if (t == "Condition_Not")
        return new NotCondition();
    if (t == "Condition_Bool")
        return new BoolCondition(false);
    if (t == "Condition_CanId" || t == "Condition_CanID")
        return new CanIdCondition();
    if (t == "Condition_CanRangeId")
        return new CanRangeIdCondition();
    if (t == "Condition_CanIdMask")
        return new CanIdMaskCondition();
    if (t == "Condition_CanLen")
        return new CanLenCondition();
    if (t == "Condition_CanType")
        return new CanTypeCondition();
    if (t == "CountCondition_CanMsgCount" || t == "Condition_CanMsgCount")
        return new CanMsgCountCondition();
    if (t == "Condition_CanBusError")
        return new CanBusErrorCondition();
    if (t == "Condition_CanState")
        return new CanStateCondition();
    return nullptr;
}

} // namespace tarnix::conditions
