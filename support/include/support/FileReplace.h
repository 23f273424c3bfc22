// Files that the system rewrites are written whole under a temporary name
// beside the final one, flushed, and then moved into place, so that a failure
// at any step leaves the old file as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// Replaces (or creates) `path` with `bytes`. On failure returns false, leaves
// `path` untouched, removes the temporary file and, when `error` is given,
// sets it to the reason ("No space left on device", ...).
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

} // namespace support
