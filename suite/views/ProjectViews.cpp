/*
 * Moves the settings of message views between a project's key tree and plain structs. readViews
 * finds the display elements and gives each one's page key; readViewSettings and writeViewSettings
 * work below such a path and use the same key table, so what one writes the other reads back. The
 * filter passes through readCondition as a whole condition tree.
 */
#include "suite/views/ProjectViews.h"

#include "conditions/Conditions.h"

#include <algorithm>

using tarnix::serializer::Serializer;

namespace projectviews {

namespace {

struct SettingsKey {
    const char* key;
    unsigned short bit;
    bool fallback;
};
// The five bits together make 0xF800, the default of ViewSettings::objectSettings, so a project
// with none of these keys yields that value.
const SettingsKey kSettingsKeys[] = {
    {".objectViewSettings.direction", 0x8000, true}, {".objectViewSettings.id", 0x4000, true},
    {".objectViewSettings.length", 0x2000, true},    {".objectViewSettings.format", 0x1000, true},
    {".objectViewSettings.type", 0x0800, true},
};

std::string byteKey(int i) { return ".objectViewSettings.byte[" + std::to_string(i) + "]"; }

} // namespace

tarnix::conditions::ConditionOperand* readCondition(const std::string& path, Serializer& s)
{
    // A missing element gives null without building a wrapper. Otherwise the raw pointer is the
    // caller's to own; readViewSettings hands it to a unique_ptr.
    if (s.count(path) == 0)
        return nullptr;
    tarnix::conditions::RestoreCondition wrapper;
    s.restore(path, wrapper);
    return wrapper.getCondition();
}

ViewSettings readViewSettings(const std::string& path, Serializer& s)
{
    ViewSettings v;
    s.restore(path + ".dispHex", &v.hexadecimal, true);
    s.restore(path + ".allMsgs", &v.history, false);
    s.restore(path + ".dispMsgs", &v.displayMessages, false);
    s.restore(path + ".objView", &v.objectView, false);
    unsigned short settings = 0;
    bool on = false;
    for (const SettingsKey& k : kSettingsKeys) {
        s.restore(path + k.key, &on, k.fallback);
        if (on)
            settings |= k.bit;
    }
    // Byte i has bit 0x0008 << i: byte 0 is 0x0008, byte 7 is 0x0400, just below the 0x0800 of the
    // type column. The three lowest bits have no key.
    for (int i = 7; i >= 0; --i) {
        s.restore(path + byteKey(i), &on, false);
        if (on)
            settings |= 0x0008 << i;
    }
    v.objectSettings = settings;
    v.filter.reset(readCondition(path + ".filter", s));
    return v;
}

void writeViewSettings(const std::string& path, const ViewSettings& v, Serializer& s)
{
    s.store(path + ".dispHex", v.hexadecimal);
    s.store(path + ".allMsgs", v.history);
    s.store(path + ".dispMsgs", v.displayMessages);
    s.store(path + ".objView", v.objectView);
    for (const SettingsKey& k : kSettingsKeys)
        s.store(path + k.key, (v.objectSettings & k.bit) != 0);
    for (int i = 0; i < 8; ++i)
        s.store(path + byteKey(i), (v.objectSettings & (0x0008 << i)) != 0);
    if (v.filter)
        s.store(path + ".filter", *v.filter);
}

StoredViews readViews(const std::string& prefix, Serializer& s)
{
    StoredViews out;
    const unsigned n = std::min(s.count(prefix + ".display"), kMaxViews);
    for (unsigned k = 0; k < n; ++k) {
        const std::string element = prefix + ".display[" + std::to_string(k) + "]";
        StoredView view;
        s.restore(element + ".name", &view.label, "Unnamed");
        view.page = element + ".page";
        out.views.push_back(view);
    }
    if (n > 0) {
        s.restore(prefix + ".display.selected", &out.selected, 0);
        // The index is checked against the capped count: with 70 elements stored, n is 64, and a
        // selected index of 66 falls back to 0.
        if (out.selected < 0 || out.selected >= static_cast<int>(n))
            out.selected = 0;
    }
    return out;
}

} // namespace projectviews
