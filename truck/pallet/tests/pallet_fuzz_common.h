// What the pallet readers' fuzz targets share: the input as the text lines a
// load file gives (ReadLines' split), and a check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace palletfuzz {

inline std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(char(data[i]));
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace palletfuzz
