#pragma once
// A boolean condition over one message: the channel filter and the trace
// triggers are trees of these. Every node clones itself, resets its counters,
// names its type and stores itself below a key path.

#include <string>

#include "kvxwin.h"

#include "serializer/Serializer.h"

namespace tarnix::conditions {

class ConditionOperand : public serializer::ISerializable {
public:
    virtual ~ConditionOperand() = default;
    // A new, independent copy of the node and its subtree; the caller owns it.
    virtual ConditionOperand* clone() = 0;
    virtual bool evaluate(const KVX_MSG* msg) = 0;
    virtual void reset() { }
    virtual std::string getTypeString() = 0;
};

} // namespace tarnix::conditions
