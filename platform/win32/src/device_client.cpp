// (being written)
#include "common.hpp"
namespace w32 {
HANDLE openDevice(const std::string&, DWORD, DWORD) { return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE); }
}
