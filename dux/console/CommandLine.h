// Splitting and joining command lines by the Windows rules for program
// arguments: blanks separate arguments, double quotes group and are removed,
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a quote.
#pragma once

#include <string>
#include <vector>

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);
// The text that SplitCommandLine turns back into args.
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);
