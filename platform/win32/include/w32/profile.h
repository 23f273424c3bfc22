/* The trim rule of the profile functions (GetPrivateProfileString and friends),
   for programs that must read names as they do. C++ only. */
#ifndef W32_PROFILE_H
#define W32_PROFILE_H

#include <string_view>

namespace w32 {

// A section name, key name or value as the profile functions compare it:
// without the blanks and tabs at either end, nor a carriage return at its
// end (a file's lines may end in CR LF).
std::string_view ProfileTrim(std::string_view text);

}  // namespace w32

#endif /* W32_PROFILE_H */
