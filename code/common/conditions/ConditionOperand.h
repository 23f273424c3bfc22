#pragma once
// A boolean condition over one message: the channel filter and the trace
// triggers are trees of these. This is the part the channel relies on.

#include <kvxwin.h>

namespace tarnix::conditions {

class ConditionOperand {
public:
    virtual ~ConditionOperand() = default;
    // A new, independent copy of the node and its subtree; the caller owns it.
    virtual ConditionOperand* clone() = 0;
    virtual bool evaluate(const KVX_MSG* msg) = 0;
};

} // namespace tarnix::conditions
