/*
 * Turns numeric status codes of the client library and of the daemon into std::error_code values
 * and readable texts. The two categories keep the number spaces apart: -1005 is an invalid cmd ID
 * in one and an unsupported pixel type in the other. A make_error_code overload pairs an enum
 * value with its category, message() of that category looks up the text, and client_exception
 * joins category name and text into what(). Both category objects come into being at first use and
 * are then shared by the codes made here.
 */
#include "tkm/err.h"

namespace tkm {
namespace {

// Both lookups fall back to this text. They must not return a null pointer, because message()
// builds a std::string from the result.
constexpr const char* kUnrecognized = "(unrecognized error)";

// The numbers have a gap: -1003 has no case, so it takes the default branch, as a positive code
// does. The returned pointers refer to string literals and need no release.
const char* ClientMessage(int code) {
  switch (code) {
    case 0:
      return "OK";
    case -1000:
      return "An error was trapped, but the cause of it is unknown";
    case -1001:
      return "Malformed packet header received on the socket";
    case -1002:
      return "Malformed packet footer received on the socket";
    case -1004:
      return "Size of received buffer payload does not equal expected size";
    case -1005:
      return "Response from daemon contains invalid cmd ID";
    case -1006:
      return "The payload returned by the daemon is malformed";
    case -1007:
      return "The version of the running TKM instance is incompatible with this version of the "
             "client library";
    default:
      return kUnrecognized;
  }
}

// Texts as the daemon documents them, spelling included.
constexpr const char* kDaemonMessages[] = {
    "An error was trapped, but the cause of it is unknown",                              // -1000
    "The requested pallet type is unsupported",                                          // -1001
    "Error reading/writing from/to a file descriptor (e.g., file, socket)",              // -1002
    "Error parsing YAML file",                                                           // -1003
    "The filesystem layout on the embedded device is not as expected",                   // -1004
    "An array/image data/pixel type is not supported",                                   // -1005
    "Dimensions of a pallet/template are incorrect",                                     // -1006
    "None of the segmented pockets are clear/empty",                                     // -1007
    "None of the segmented pockets are framed",                                          // -1008
    "Less than two pockets were segmented",                                              // -1009
    "An image processing algorithm has stepped outside the bounds of the image",         // -1010
    "An array data structure has anunexpected shape for the algorithm in question",      // -1011
    "Could not segment out the pallet frame, it is occluded",                            // -1012
    "The estimated yaw angle of the pallet exceeds the configured allowable tolerance",  // -1013
    "Could not instantiate a model of the pallet face with enough pixel support",        // -1014
    "Error reading/writing to H5",                                                       // -1015
    "Malformed packet header received on the socket",                                    // -1016
    "Malformed packet footer received on the socket",                                    // -1017
    "Unknown command sent to daemon on socket",                                          // -1018
    "Timeout waiting for image data from the camera",                                    // -1019
    "Invalid ID passed as an array argument to GET_ARRAY",                               // -1020
    "ICP could not align point clouds",                                                  // -1021
    "Not enough pixels on the pallet frame to estimate the pose",                        // -1022
    "When looking for the pallet frame, less than two patches were found",               // -1023
    "No combination of the segmented pockets make a valid pallet",                       // -1024
    "Daemon thread explicitly asked to stop",                                            // -1025
    "Denial of service attack on daemon detected",                                       // -1026
    "A TKM feature being accessed is not currently implemented by the daemon",           // -1027
    "Unknown horizontal drop position was specified",                                    // -1028
    "Unknown veritcal drop position was specified",                                      // -1029
    "Invalid camera position specified",                                                 // -1030
    "TKM algorithm aborted because no data were available",                              // -1031
    "TKM required a rack upright or beam but none could be found",                       // -1032
    "TKM could not find the horizontal beam",                                            // -1033
    "Plane fitting failed (could be beam face, upright face, floor, etc)",               // -1034
    "Could not pull the floor on a FLOOR or BOTTOM_RAIL drop",                           // -1035
    "Not enough sides to construct pockets",                                             // -1036
    "Not enough corners to construct sides",                                             // -1037
    "Pallet could not be localized because not enough stringers could be segmented",     // -1038
    "The center stringer has a gap which could be a composed pallet",                    // -1039
    "Obstacle detected in block-stacking drop volume",                                   // -1040
    "Composed pallet y-translation is out-of-bounds",                                    // -1041
    "Composed pallet center stringer size is out-of-bounds",                             // -1042
};

// Finds the text by position: -1000 is entry 0, -1013 is entry 13 and -1042 is entry 42, the last.
// The table must therefore stay in descending code order without gaps; a text inserted in the
// middle would shift the meaning of each code after it.
const char* DaemonMessage(int code) {
  if (code == 0) return "OK";
  // Any 32-bit status comes from the wire: the index is formed in 64 bits.
  const long long index = -1000LL - code;
  // Taken from the table itself, so a text appended at the end extends the accepted range. The
  // cast to a signed type keeps the comparison with index signed.
  constexpr long long count = static_cast<long long>(sizeof(kDaemonMessages) / sizeof(kDaemonMessages[0]));
  // Code -999 gives index -1 and -1043 gives 43, one past the end; both get the fallback. The
  // largest int gives -2147484647, which would not fit in 32 bits.
  if (index < 0 || index >= count) return kUnrecognized;
  return kDaemonMessages[index];
}

}  // namespace

// This name becomes the prefix of the text that client_exception builds from a code, so a change
// here alters what callers read from what().
const char* client_category_impl::name() const noexcept { return "tkm.client"; }
std::string client_category_impl::message(int code) const { return ClientMessage(code); }

const char* daemon_category_impl::name() const noexcept { return "tkm.daemon"; }
std::string daemon_category_impl::message(int code) const { return DaemonMessage(code); }

// Standard categories compare by address, so each call has to return the same object; codes with
// equal numbers from two instances would be unequal. The static local is initialized once, even if
// threads make the first call together.
const std::error_category& client_category() {
  // Never destroyed, so that codes stay usable during exit.
  static const auto* instance = new client_category_impl;
  return *instance;
}

// A separate object from the client category, so a daemon code and a client code with the same
// number do not compare equal.
const std::error_category& daemon_category() {
  static const auto* instance = new daemon_category_impl;
  return *instance;
}

// The standard library finds these overloads through the enum's namespace when a registered enum
// is converted to a code or condition, as in a comparison of a code with an enumerator.
std::error_code make_error_code(client_error e) { return {static_cast<int>(e), client_category()}; }
std::error_code make_error_code(daemon_error e) { return {static_cast<int>(e), daemon_category()}; }
// The conditions keep the number and the category of their enum; they are not mapped to the
// generic errno conditions.
std::error_condition make_error_condition(client_error e) { return {static_cast<int>(e), client_category()}; }
std::error_condition make_error_condition(daemon_error e) { return {static_cast<int>(e), daemon_category()}; }

// Takes the text as it is, with no category prefix.
client_exception::client_exception(const char* what) : std::runtime_error(what) {}
// The text is composed once, at construction. Daemon code -1015 gives "tkm.daemon: Error
// reading/writing to H5". Codes of foreign categories, such as those of asio, work the same way,
// with their own name in front.
client_exception::client_exception(const std::error_code& ec)
    : std::runtime_error(std::string(ec.category().name()) + ": " + ec.message()) {}
client_exception::client_exception(const client_exception& other) = default;
client_exception& client_exception::operator=(const client_exception& other) = default;
client_exception::~client_exception() = default;

}  // namespace tkm
