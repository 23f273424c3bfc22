// The output file page's proposal: a free file name with the output format's
// extension beside the source, the space the output needs, and the check that
// the output is not the input.
#pragma once

#include <cstdint>
#include <string>

// ".img", ".vhdx", ... for an ImageFileType; "" for a format without one.
std::wstring OutputExtension(int format);
// The proposed output path for a source path (or a computer name): the
// extension replaced; a relative path or a missing folder moves to the home
// folder (a "[datastore] " prefix dropped); an existing file gets the first
// free "(n)" counter, an earlier counter of the name dropped. "" for a
// format without extension.
std::wstring GetCorrectOutputFile(const std::wstring& base, int format);
// Bytes the output needs: the capacity for fixed formats, else 110 % of the used bytes.
uint64_t OutputNeededBytes(int format, uint64_t capacity, uint64_t used);
// True when both paths name the same file once canonicalised (the output
// would overwrite its own source).
bool SameFilePath(const std::wstring& a, const std::wstring& b);
