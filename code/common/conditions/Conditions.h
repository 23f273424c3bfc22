/*
 * Decides whether a message meets a tree of conditions. A call to evaluate runs from the root
 * through And, Or and Not to the leaves, which compare the message's type or payload with their
 * own fields. Counting leaves change while they are evaluated, so the result can depend on earlier
 * messages and on which branches were reached. Use reset to start a new run and clone to get a
 * tree with its own counters.
 */
#pragma once
// The nodes of a message condition and the factory that makes an empty node
// from its type name (how stored trees are rebuilt).
//
// The identifier of a message is the first 4 payload bytes (little-endian),
// its length byte payload byte 4, as in KVX_CAN_MSG.

#include <cstdint>
#include <memory>
#include <string>

#include "conditions/ConditionOperand.h"

namespace tarnix::conditions {

// An inner node: owns its left and right operands (either may be absent).
class Condition : public ConditionOperand {
public:
    // Takes ownership of both pointers. They must come from new, and a node may have just one
    // parent, since each parent deletes its operands.
    Condition(ConditionOperand* left, ConditionOperand* right) : m_Left(left), m_Right(right) { }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;
    void reset() override;
    // The getters lend the operand; it lives until this node is destroyed or deserialized again.
    ConditionOperand* getLeftCondition() { return m_Left.get(); }
    ConditionOperand* getRightCondition() { return m_Right.get(); }

protected:
    // An absent operand stays absent in the copy.
    ConditionOperand* cloneLeft() { return m_Left ? m_Left->clone() : nullptr; }
    ConditionOperand* cloneRight() { return m_Right ? m_Right->clone() : nullptr; }
    std::unique_ptr<ConditionOperand> m_Left;
    std::unique_ptr<ConditionOperand> m_Right;
};

class AndCondition : public Condition {
public:
    // The defaults let the factory make an empty node, which deserialize then fills.
    AndCondition(ConditionOperand* left = nullptr, ConditionOperand* right = nullptr) : Condition(left, right) { }
    ConditionOperand* clone() override { return new AndCondition(cloneLeft(), cloneRight()); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_And"; }
};

class OrCondition : public Condition {
public:
    OrCondition(ConditionOperand* left = nullptr, ConditionOperand* right = nullptr) : Condition(left, right) { }
    ConditionOperand* clone() override { return new OrCondition(cloneLeft(), cloneRight()); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_Or"; }
};

// Uses the left operand; the constructor leaves the right one null.
class NotCondition : public Condition {
public:
    explicit NotCondition(ConditionOperand* operand = nullptr) : Condition(operand, nullptr) { }
    // Without an operand there is no copy but null, which a parent being cloned takes as an absent
    // operand.
    ConditionOperand* clone() override { return m_Left ? new NotCondition(m_Left->clone()) : nullptr; }
    // A missing operand gives false, not true. An And or Or that lacks an operand is itself false,
    // so a Not above it gives true.
    bool evaluate(const KVX_MSG* msg) override { return m_Left && !m_Left->evaluate(msg); }
    std::string getTypeString() override { return "Condition_Not"; }
};

class BoolCondition : public ConditionOperand {
public:
    explicit BoolCondition(bool value = false) : m_Value(value) { }
    ConditionOperand* clone() override { return new BoolCondition(m_Value); }
    bool evaluate(const KVX_MSG*) override { return m_Value; }
    void reset() override { m_Value = false; }
    std::string getTypeString() override { return "Condition_Bool"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

private:
    bool m_Value;
};

class CanIdCondition : public ConditionOperand {
public:
    // The default 0x20000000 is one above the largest 29-bit identifier, 0x1FFFFFFF, so a node
    // that was never filled matches no valid CAN identifier. The other identifier conditions use
    // the same default.
    CanIdCondition(uint32_t identifier = 0x20000000, bool extended = false) : m_Id(identifier), m_Extended(extended) { }
    ConditionOperand* clone() override { return new CanIdCondition(m_Id, m_Extended); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_CanID"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

private:
    uint32_t m_Id;
    bool m_Extended;
};

// Matches the identifiers between two bounds, for either standard or extended frames, not both.
// Covering both takes two nodes under an Or.
class CanRangeIdCondition : public ConditionOperand {
public:
    CanRangeIdCondition(uint32_t from, uint32_t to, bool extended) : m_From(from), m_To(to), m_Extended(extended) { }
    // A range of one identifier. A call with two arguments lands here, so the second is the
    // extended flag: (0x100, 0x1FF) would mean the extended identifier 0x100 alone. Two bounds
    // need all three arguments.
    CanRangeIdCondition(uint32_t identifier = 0x20000000, bool extended = false)
        : CanRangeIdCondition(identifier, identifier, extended)
    { }
    ConditionOperand* clone() override { return new CanRangeIdCondition(m_From, m_To, m_Extended); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_CanRangeId"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;
    void getIds(uint32_t* from, uint32_t* to, bool* extended) const;

private:
    uint32_t m_From, m_To;
    bool m_Extended;
};

// Compares selected identifier bits and one exact message type, where the other identifier
// conditions take an extended flag. The default type 0 is none of the four CAN frame types, so an
// unfilled node passes no CAN frame.
class CanIdMaskCondition : public ConditionOperand {
public:
    CanIdMaskCondition(uint32_t identifier = 0x20000000, uint32_t mask = 0, uint8_t type = 0)
        : m_Id(identifier), m_Mask(mask), m_Type(type)
    { }
    ConditionOperand* clone() override { return new CanIdMaskCondition(m_Id, m_Mask, m_Type); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_CanIdMask"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

private:
    uint32_t m_Id, m_Mask;
    uint8_t m_Type;
};

// Tests the length byte without looking at the message type; an And with a type condition limits
// it to one kind of frame. The default 9 is more than the 8 data bytes a classic CAN frame can
// hold.
class CanLenCondition : public ConditionOperand {
public:
    explicit CanLenCondition(uint8_t length = 9) : m_Length(length) { }
    ConditionOperand* clone() override { return new CanLenCondition(m_Length); }
    bool evaluate(const KVX_MSG* msg) override { return msg->payload[4] == m_Length; }
    std::string getTypeString() override { return "Condition_CanLen"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

private:
    uint8_t m_Length;
};

// Matches one exact type, so accepting both data and remote frames takes two of these under an Or.
class CanTypeCondition : public ConditionOperand {
public:
    explicit CanTypeCondition(uint8_t type = 0) : m_Type(type) { }
    ConditionOperand* clone() override { return new CanTypeCondition(m_Type); }
    bool evaluate(const KVX_MSG* msg) override { return msg->type == m_Type; }
    std::string getTypeString() override { return "Condition_CanType"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

private:
    uint8_t m_Type;
};

// False for every message. It has no fields, but its type name is stored, so the node keeps its
// place when a tree is saved and restored.
class CanStateCondition : public ConditionOperand {
public:
    ConditionOperand* clone() override { return new CanStateCondition(); }
    bool evaluate(const KVX_MSG*) override { return false; }
    std::string getTypeString() override { return "Condition_CanState"; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string, serializer::Serializer&) override { }
};

// Counts the messages it is evaluated on that it counts (bus errors, or CAN
// frames) and is true from the number-th on; a copy starts at count 0.
class CountCondition : public ConditionOperand {
public:
    // The numbers 0 and 1 act alike: the first counted message already gives true.
    explicit CountCondition(uint32_t number) : m_Number(number) { }
    void reset() override { m_Count = 0; }
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;
    uint32_t getCount() const { return m_Count; }

protected:
    // Increments before comparing: with number 3 the results are false, false, true, and true from
    // then on until reset. Call it once per message, and only after the type test.
    bool count() { return ++m_Count >= m_Number; }
    uint32_t m_Number;
    // Changed by evaluate, so evaluating a message twice counts it twice.
    uint32_t m_Count = 0;
};

class CanBusErrorCondition : public CountCondition {
public:
    explicit CanBusErrorCondition(uint32_t number = 0) : CountCondition(number) { }
    ConditionOperand* clone() override { return new CanBusErrorCondition(m_Number); }
    // The type test stands first so that other messages leave the count alone.
    bool evaluate(const KVX_MSG* msg) override { return msg->type == KVX_MT_BUS_ERROR && count(); }
    std::string getTypeString() override { return "Condition_CanBusError"; }
};

class CanMsgCountCondition : public CountCondition {
public:
    explicit CanMsgCountCondition(uint32_t number = 0) : CountCondition(number) { }
    ConditionOperand* clone() override { return new CanMsgCountCondition(m_Number); }
    bool evaluate(const KVX_MSG* msg) override;
    std::string getTypeString() override { return "Condition_CanMsgCount"; }
};

// Rebuilds a whole stored tree. It deletes what it holds only when it
// restores a new tree; the caller takes the tree over with getCondition.
class RestoreCondition : public ConditionOperand {
public:
    explicit RestoreCondition(ConditionOperand* condition = nullptr) : m_Condition(condition) { }
    ConditionOperand* clone() override { return m_Condition ? new RestoreCondition(m_Condition->clone()) : nullptr; }
    // This node carries a tree and takes no part in filtering; evaluate the tree from getCondition
    // instead.
    bool evaluate(const KVX_MSG*) override { return false; }
    std::string getTypeString() override { return "Condition_Restore"; }
    void serialize(std::string, serializer::Serializer&) override { }
    void deserialize(std::string path, serializer::Serializer& s) override;
    // Null if nothing was restored. The pointer also stays stored here, so take the tree over
    // before this object is used for another restore, which deletes it.
    ConditionOperand* getCondition() { return m_Condition; }

private:
    ConditionOperand* m_Condition;
};

class ConditionFactory {
public:
    // A new node with default values, owned by the caller, or null for an
    // unknown name (names compare exactly).
    static ConditionOperand* createCondition(const std::string& typeName);
};

} // namespace tarnix::conditions
