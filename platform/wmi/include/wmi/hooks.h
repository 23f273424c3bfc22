// Test hooks of the COM stand-in: make a call fail, or succeed without
// giving its object. Calls are named "CoInitializeEx", "CoInitializeSecurity",
// "CoCreateInstance:WbemLocator", "CoCreateInstance:WbemObjectTextSrc",
// "CoSetProxyBlanket", "CoSetProxyBlanket:enumerator".
#pragma once

#include <objbase.h>

#include <string>

namespace wmi::hooks {

// From now on the call answers code (S_OK with nullObject: success and no
// object), times times (-1: until cleared).
void FailCall(const std::string& call, HRESULT code, bool nullObject = false, int times = -1);
void ClearFailures();

} // namespace wmi::hooks
