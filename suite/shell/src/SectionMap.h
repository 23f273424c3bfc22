// The interface sections of kvxconf.ini as the open-channel dialog last read
// them: section name to (key to value).
#pragma once

#include <wx/hashmap.h>
#include <wx/string.h>

WX_DECLARE_STRING_HASH_MAP(wxString, KeyMap);
WX_DECLARE_STRING_HASH_MAP(KeyMap, SectionMap);
