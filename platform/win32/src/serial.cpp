// (being written)
#include "common.hpp"
namespace w32 {
std::string serialDevicePath(const std::string&) { return ""; }
HANDLE openSerial(const std::string&, DWORD) { return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE); }
}
