#pragma once
// Reading helpers shared by the replay sources: number tokens, the frame
// fields of a trace or script line, and a line reader with a length bound.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include <boost/regex.hpp>
#include "kvxwin.h"

namespace tarnix::utils::replaytext {

// Longer lines are never handed to a pattern: nothing the writer or a script
// writer produces comes near it, and it bounds the work spent on one line.
constexpr size_t kMaxLineLength = 1024;

// Searches the pattern in the line; an over-long line, or one the engine
// gives up on, does not match.
bool search(const std::string& line, boost::smatch& m, const boost::regex& re);

// A number token: hexadecimal after its first "x" or "X", otherwise decimal
// after its first "d" or "D", otherwise decimal. Read as far as the digits go
// (no digit gives 0); values beyond 64 bits saturate.
uint64_t parseNumberToken(const std::string& token);

// A number token of a frame line, read whole: an optional "0", an optional
// prefix ("x" or "X" hexadecimal, "d" or "D" decimal, none decimal), then
// one digit of that base or more and nothing else. False for any other
// token ("7FF", "AA", "0x", "1D0"), which is never read as another number.
// Values beyond 64 bits saturate.
bool readNumberToken(const std::string& token, uint64_t& value);

// A data byte token read whole (readNumberToken) whose value a byte holds
// (0 to 255); false for any other token, which is never sent as its low bits.
bool readDataByte(const std::string& token, unsigned char& byte);

// The one place where a frame is built from the values of a line or a form:
// every number read whole, for a data frame the number of data tokens equal
// to the length, each of them a byte (readDataByte), and the identifier
// within its format. False for a frame that cannot be built as written.
bool makeFrame(const std::string& idToken, unsigned length, const std::string& dataTokens, bool extended, bool remote,
               KVX_CAN_MSG& frame);

// Reads one line up to LF (not stored) from the stream's buffer, keeping at
// most kMaxLineLength + 1 characters of it, so that an over-long line can be
// told apart. Returns the bytes consumed; 0 at the end of the data.
size_t readLine(std::istream& in, std::string& line);

} // namespace tarnix::utils::replaytext

namespace tarnix::utils {

// A number token of a trace or script line read as T (instantiated for
// double, int and unsigned int), by the token rule of parseNumberToken; a
// value beyond T's range gives T's largest value.
template <typename T> T from_string(const std::string& token);

extern template double from_string<double>(const std::string&);
extern template int from_string<int>(const std::string&);
extern template unsigned int from_string<unsigned int>(const std::string&);

} // namespace tarnix::utils
