// Resources built into the program: blobs embedded at build time, found by
// type and number, and the program's file version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes of the resource of that type and number; false when the program
// holds none.
bool FindEmbeddedResource(const char* type, int number, std::string_view& bytes);

// The four 16-bit parts of the file version, most significant first; false
// when the program carries no version.
bool GetFileVersionParts(uint16_t parts[4]);
// "%d.%d.%d.%d" of the file version, computed once; empty without a version.
std::wstring GetFileVersionString();
