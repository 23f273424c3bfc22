// What a project stores of its message views, read without windows: the
// views' labels, the selected tab, and each view's settings and filter.
#pragma once

#include "conditions/ConditionOperand.h"
#include "serializer/Serializer.h"

#include <memory>
#include <string>
#include <vector>

namespace projectviews {

// A project holds at most this many views; further display elements are
// passed over (a file with thousands would build thousands of pages).
constexpr unsigned kMaxViews = 64;

struct ViewSettings {
    bool hexadecimal = true;
    bool history = false;
    bool displayMessages = false;
    bool objectView = false;
    unsigned short objectSettings = 0xF800;
    // Null when the project has none or names a condition that is not known.
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter;
};

struct StoredView {
    std::string label; // "Unnamed" when the project has none
    std::string page; // the key of the view's own subtree
};

struct StoredViews {
    std::vector<StoredView> views; // in tab order; empty: the project has no display element
    int selected = 0; // within the views; 0 for an index out of range
};

// The keys of one view below path, with their defaults.
ViewSettings readViewSettings(const std::string& path, tarnix::serializer::Serializer& s);
void writeViewSettings(const std::string& path, const ViewSettings& v, tarnix::serializer::Serializer& s);
// The display elements below prefix.
StoredViews readViews(const std::string& prefix, tarnix::serializer::Serializer& s);
// The condition tree at path, or null.
tarnix::conditions::ConditionOperand* readCondition(const std::string& path, tarnix::serializer::Serializer& s);

} // namespace projectviews
