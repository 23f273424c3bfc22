// Fuzz target: any bytes as the diagnostics table's block (the E - A bytes
// read after its end word, the end marker second to last), and the row texts
// of every entry it yields.
#include <cstddef>
#include <cstdint>

#include "truck/shell/Diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DiagTable table;
  if (!table.Parse(data, size)) return 0;
  if (table.pages.size() > DiagTable::kMaxPages) __builtin_trap();
  for (const DiagPageDef& page : table.pages) {
    if (page.entries.size() > DiagTable::kMaxEntries) __builtin_trap();
    for (const DiagSignalEntry& e : page.entries)
      for (int v = 0; v < 256; v += 51) diag::SignalRow(e, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v));
  }
  return 0;
}
