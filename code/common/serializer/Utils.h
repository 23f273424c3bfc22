#pragma once
// Small text helpers of the suite's documents and tags.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::utils {

class Utils {
public:
    // Splits text at every occurrence of separator. Empty pieces before a
    // separator are dropped; the piece after the last separator is kept even
    // when empty, so an empty text gives one empty piece.
    static std::vector<std::string> splitString(const std::string& text, const std::string& separator);

    // The number of characters after the "." (or, without one, after a ",")
    // of the value written with 15 significant digits in the default form; 0
    // when there is neither.
    static uint16_t getPrecision(double value);

    // A double as the documents hold it: fixed-point with getPrecision
    // decimals. A value whose 15-digit form needs an exponent is written in
    // its shortest exact form instead, since the fixed form would round small
    // factors to 0.
    static std::string formatDouble(double value);

    static std::string xml_escape(const std::string& text);
    // Replaces the five entities that xml_escape writes; any other text,
    // a lone ampersand included, is copied unchanged.
    static std::string xml_unescape(const std::string& text);

    // a × 2^24 + b × 2^16 + c × 2^8 + d.
    static int fourCC(char a, char b, char c, char d);
};

} // namespace tarnix::utils
