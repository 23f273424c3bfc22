// Path names of image files: extensions and parent paths of differencing images.
#pragma once

#include <string>

namespace dux_formats {

// The text after the last "." of the file name, in lower case; false when the
// name has no extension (no ".", or only one in a folder name).
bool LowerExtension(const std::wstring& path, std::wstring* extension);

// Resolves the relative parent path stored in a differencing image (".\name"
// or "..\..\name", separated by "\") against the folder of the child (the
// current folder for a child named without one). RelativePath: the stored
// path starts with neither.
enum class ParentPathError { None, RelativePath };
ParentPathError ResolveParentPath(const std::wstring& childPath, const std::wstring& relative,
                                  std::wstring* parentPath);

} // namespace dux_formats
