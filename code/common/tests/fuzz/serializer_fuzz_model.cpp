// The readers of the suite's objects that the loader fuzz target drives.
#include <memory>

#include "conditions/Conditions.h"
#include "serializer/Serializer.h"

void readAsSuite(tarnix::serializer::Serializer& s)
{
    tarnix::conditions::RestoreCondition restore;
    s.restore("filter", restore);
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
}
