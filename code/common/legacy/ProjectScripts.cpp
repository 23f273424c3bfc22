/*
 * Reads two kinds of text project files, for the monitor and for the filter, into script
 * structures. Both readers go line by line: a section header sets the current section, and any
 * other line is cut into key and value, the key is turned into a command, and a switch stores the
 * value. The current section is the state carried between lines, and for most commands it decides
 * whether a value counts. Identifier ranges of both formats go through addRanges, which differs
 * just in separators and minimum length.
 */
#include "legacy/ProjectScripts.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

// A string shorter than the word compares unequal, so no length check is needed.
bool beginsWith(const std::string& s, std::string_view word) { return s.compare(0, word.size(), word) == 0; }

bool isOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The tokens between the separators; runs of separators count as one.
std::vector<std::string> split(const std::string& s, std::string_view separators)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isOneOf(s[i], separators))
            ++i;
        size_t start = i;
        while (i < s.size() && !isOneOf(s[i], separators))
            ++i;
        // Separators at the end leave an empty stretch, which is no token: ";;1-2;3-4;" gives
        // "1-2" and "3-4".
        if (i > start)
            tokens.push_back(s.substr(start, i - start));
    }
    return tokens;
}

// The key is the text before the first "="; the value the next token after
// it, ending at any of the value's end characters.
bool keyAndValue(const std::string& line, std::string_view valueEnds, std::string& key, std::string& value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = line.substr(0, eq);
    size_t i = eq + 1;
    // Callers include "=" in the end characters, so "Key==5" still gives "5".
    while (i < line.size() && isOneOf(line[i], valueEnds))
        ++i;
    size_t j = i;
    while (j < line.size() && !isOneOf(line[j], valueEnds))
        ++j;
    // May be empty; a line with "=" counts as a pair even then.
    value = line.substr(i, j - i);
    return true;
}

// Hexadecimal after a leading "0x", decimal otherwise, as far as the digits
// go; saturates instead of wrapping.
unsigned long readNumber(const std::string& s, size_t pos)
{
    unsigned base = 10;
    // Lower case only: "0X10" is read as decimal and stops at the X with 0. The position must not
    // lie beyond the end of the string, or compare throws.
    if (s.compare(pos, 2, "0x") == 0) {
        base = 16;
        pos += 2;
    }
    unsigned long value = 0;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Tests before multiplying whether value * base + d would pass ULONG_MAX.
        if (value > (ULONG_MAX - d) / base)
            return ULONG_MAX;
        value = value * base + d;
    }
    return value;
}

// The range rule; a token must be longer than minLength and shorter than 24
// characters.
bool getRange(const std::string& token, size_t minLength, unsigned long* from, unsigned long* to, bool* extended)
{
    if (token.size() <= minLength || token.size() >= 24)
        return false;
    const size_t dash = token.find('-');
    // A range needs a dash with at least one character after it, which also keeps the second
    // readNumber inside the token.
    if (dash == std::string::npos || dash + 1 >= token.size())
        return false;
    // Reading stops at the dash, so the whole token can be passed: "0x100-0x1FF-1" gives 256 here,
    // then 511 from behind the dash.
    const unsigned long f = readNumber(token, 0);
    const unsigned long t = readNumber(token, dash + 1);
    const size_t flag = token.find('-', dash + 1);
    // A third part decides alone: extended if it starts with "1", standard otherwise. Without it
    // the upper bound decides, as 2047 is the largest 11-bit identifier: "0-2047" is standard,
    // "0-2048" extended.
    const bool ext = flag != std::string::npos ? (flag + 1 < token.size() && token[flag + 1] == '1') : t >= 2048;
    // Each output may be null, and none is written when the token is rejected.
    if (from)
        *from = f;
    if (to)
        *to = t;
    if (extended)
        *extended = ext;
    return true;
}

// Clamps instead of cutting off the high bits. It has an effect where unsigned long is wider than
// 32 bits.
uint32_t toIdentifier(unsigned long v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

void addRanges(const std::string& value, std::string_view separators, size_t minLength,
               std::vector<std::unique_ptr<FPF_SCRIPT_COMMAND>>& list)
{
    for (const std::string& token : split(value, separators)) {
        unsigned long from = 0, to = 0;
        bool extended = false;
        // A bad token is skipped and the rest of the line still counts.
        if (!getRange(token, minLength, &from, &to, &extended))
            continue;
        auto command = std::make_unique<FPF_SCRIPT_COMMAND>();
        command->from = toIdentifier(from);
        command->to = toIdentifier(to);
        command->extended = extended;
        // Appends, so several lines for one list add up.
        list.push_back(std::move(command));
    }
}

// The index of the section the line begins with, or -1.
int sectionOf(const std::string& line, const std::vector<std::string_view>& sections)
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (beginsWith(line, sections[i]))
            return static_cast<int>(i);
    return -1;
}

// Compares by prefix, so "Channel =" with a blank before the equals sign is still "Channel". The
// first match wins: a word that begins with another word of the table would have to stand before
// it.
template <size_t N> int commandOf(const std::string& key, const std::pair<std::string_view, int> (&words)[N])
{
    for (const auto& [word, command] : words)
        if (beginsWith(key, word))
            return command;
    return 0;
}

} // namespace

// ---------------------------------------------------------------- monitor project

namespace {
// The values are the positions in kMpfSections, as sectionOf returns an index; change both
// together.
enum MpfSection { MPF_NAME = 0, MPF_ISETTING, MPF_FILTER, MPF_OPTIONS };
const std::vector<std::string_view> kMpfSections = {"[Name]", "[ISetting]", "[Filter]", "[Options]"};
} // namespace

int MpfScript::mpfStringToCommand(const std::string& key)
{
    static const std::pair<std::string_view, int> kWords[] = {
        {"KeyName", CMD_KEYNAME},
        {"Channel", CMD_CHANNEL},
        {"Controller", CMD_CONTROLLER},
        {"Param_Name", CMD_PARAM_NAME},
        {"Param_btr0", CMD_BTR0},
        {"Param_btr1", CMD_BTR1},
        {"Param_acc_code0", CMD_ACC_CODE0},
        {"Param_acc_code1", CMD_ACC_CODE1},
        {"Param_acc_code2", CMD_ACC_CODE2},
        {"Param_acc_code3", CMD_ACC_CODE3},
        {"Param_acc_mask0", CMD_ACC_MASK0},
        {"Param_acc_mask1", CMD_ACC_MASK1},
        {"Param_acc_mask2", CMD_ACC_MASK2},
        {"Param_acc_mask3", CMD_ACC_MASK3},
        {"Listenonly", CMD_LISTENONLY},
        {"FilterEnable", CMD_FILTER_ENABLE},
        {"FilterStatus", CMD_FILTER_STATUS},
        {"Activated", CMD_PASSED},
        {"Passed", CMD_PASSED},
        {"Deactivated", CMD_BLOCKED},
        {"Blocked", CMD_BLOCKED},
        {"Show", CMD_SHOW},
    };
    return commandOf(key, kWords);
}

bool MpfScript::mpfGetRange(const std::string& token, unsigned long* from, unsigned long* to, bool* extended)
{
    return getRange(token, 1, from, to, extended);
}

// Defaults for whatever the file does not set.
void MpfScript::initParamsPtr(KVX_INIT_PARAMS* params)
{
    if (!params)
        return;
    params->contr_type = KVX_CONTR_SJA1000;
    params->mode = 0;
    params->acc_code0 = params->acc_code1 = params->acc_code2 = params->acc_code3 = 0x55;
    params->acc_mask0 = params->acc_mask1 = params->acc_mask2 = params->acc_mask3 = 0xFF;
    params->btr0 = 0x00;
    params->btr1 = 0x14;
    params->outp_contr = 0xDA;
}

bool MpfScript::readFile(MPF_SCRIPT* script, const std::string& fileName)
{
    if (!script)
        return false;
    // Lists and parameters are reset before the file is opened, so they are already changed when
    // opening fails. Channel, name, filterEnabled and filterStatus keep the caller's values unless
    // the file sets them.
    script->filter.passed.clear();
    script->filter.blocked.clear();
    initParamsPtr(&script->initParams);
    // Binary mode keeps the "\r" of Windows line ends on every platform; the end characters passed
    // below deal with it.
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    KVX_INIT_PARAMS& p = script->initParams;
    // Indexed with command - CMD_BTR0, so the order must follow the command constants from
    // CMD_BTR0 to CMD_ACC_MASK3, and these must be consecutive.
    unsigned char* const bytes[] = {&p.btr0,      &p.btr1,      &p.acc_code0, &p.acc_code1, &p.acc_code2,
                                    &p.acc_code3, &p.acc_mask0, &p.acc_mask1, &p.acc_mask2, &p.acc_mask3};
    int section = -1;
    std::string line, key, value;
    while (std::getline(in, line, '\n')) {
        // Drops empty lines, also those that hold just "\r".
        if (line.size() <= 2)
            continue;
        if (int s = sectionOf(line, kMpfSections); s >= 0) {
            section = s;
            continue;
        }
        if (!keyAndValue(line, "=\r\n", key, value))
            continue;
        const int command = mpfStringToCommand(key);
        switch (command) {
        case CMD_KEYNAME:
            // A wrong project name stops the reading, and what was stored before it remains. A
            // file without a KeyName in [Name] is not refused.
            if (section == MPF_NAME && !beginsWith(value, "OstrevMonitorProjectFile"))
                return false;
            break;
        case CMD_CHANNEL:
            if (section == MPF_ISETTING)
                script->channel = value;
            break;
        case CMD_CONTROLLER:
            if (section != MPF_ISETTING)
                break;
            // An unknown controller name leaves the type as it was, at first the SJA1000 default.
            if (beginsWith(value, "SJA1000"))
                p.contr_type = KVX_CONTR_SJA1000;
            else if (beginsWith(value, "PCA82C200"))
                p.contr_type = KVX_CONTR_PCA82C200;
            else if (beginsWith(value, "M16C_BASIC"))
                p.contr_type = KVX_CONTR_M16C_BASIC;
            break;
        case CMD_PARAM_NAME:
            if (section == MPF_ISETTING)
                script->paramName = value;
            break;
        case CMD_BTR0:
        case CMD_BTR1:
        case CMD_ACC_CODE0:
        case CMD_ACC_CODE1:
        case CMD_ACC_CODE2:
        case CMD_ACC_CODE3:
        case CMD_ACC_MASK0:
        case CMD_ACC_MASK1:
        case CMD_ACC_MASK2:
        case CMD_ACC_MASK3:
            // Keeps the low byte: "0x114" is stored as 0x14.
            if (section == MPF_ISETTING)
                *bytes[command - CMD_BTR0] = static_cast<unsigned char>(readNumber(value, 0) & 0xFF);
            break;
        case CMD_LISTENONLY:
            // Any value that does not start with "0", even an empty one, gives 2.
            if (section == MPF_ISETTING)
                p.mode = beginsWith(value, "0") ? 0 : 2;
            break;
        case CMD_FILTER_ENABLE:
            if (section == MPF_FILTER)
                script->filterEnabled = !beginsWith(value, "0");
            break;
        case CMD_FILTER_STATUS:
            // Looks at the first character: "0" gives 0, "1" gives 1, everything else 2.
            if (section == MPF_FILTER)
                script->filter.filterStatus = beginsWith(value, "0") ? 0 : (beginsWith(value, "1") ? 1 : 2);
            break;
        // "Activated" and "Passed" both lead here and fill the same list, as "Deactivated" and
        // "Blocked" do below.
        case CMD_PASSED:
            if (section == MPF_FILTER)
                addRanges(value, ";\r\n", 1, script->filter.passed);
            break;
        case CMD_BLOCKED:
            if (section == MPF_FILTER)
                addRanges(value, ";\r\n", 1, script->filter.blocked);
            break;
        default: // "Show" and unknown keys
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------- filter project

namespace {
// Positions in kFpfSections, to be kept in the same order.
enum FpfSection { FPF_NAME = 0, FPF_STATUS, FPF_ACTIVATED, FPF_PASSED, FPF_DEACTIVATED, FPF_BLOCKED };
const std::vector<std::string_view> kFpfSections = {"[Name]",   "[Status]",      "[Activated]",
                                                    "[Passed]", "[Deactivated]", "[Blocked]"};
} // namespace

int FpfScript::fpfStringToCommand(const std::string& key)
{
    static const std::pair<std::string_view, int> kWords[] = {
        {"KeyName", CMD_KEYNAME}, {"FilterStatus", CMD_FILTER_STATUS}, {"Value", CMD_VALUE}};
    return commandOf(key, kWords);
}

// Tokens need at least three characters here and two in the monitor format: "-5" is refused here,
// while mpfGetRange reads it as 0 to 5.
bool FpfScript::fpfGetRange(const std::string& token, unsigned long* from, unsigned long* to, bool* extended)
{
    return getRange(token, 2, from, to, extended);
}

bool FpfScript::readFile(FPF_SCRIPT* script, const std::string& fileName)
{
    if (!script)
        return false;
    // Cleared even if the file cannot be opened; filterStatus changes only when the file sets it.
    script->passed.clear();
    script->blocked.clear();
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    int section = -1; // before the first section
    std::string line, key, value;
    while (std::getline(in, line, '\n')) {
        if (line.size() <= 2)
            continue;
        if (int s = sectionOf(line, kFpfSections); s >= 0) {
            section = s;
            continue;
        }
        // "\r" is no end character here, so it can stay at the end of the value. Number reading
        // stops at it, but it counts towards the token length.
        if (!keyAndValue(line, "=\n", key, value))
            continue;
        switch (fpfStringToCommand(key)) {
        case CMD_KEYNAME:
            // Two project names are accepted, and again the check applies just inside [Name].
            if (section == FPF_NAME && !beginsWith(value, "OstrevFilterProjectFile") &&
                !beginsWith(value, "tarnixFilterProjectFile"))
                return false;
            break;
        case CMD_FILTER_STATUS:
            if (section == FPF_STATUS)
                script->filterStatus = beginsWith(value, "0") ? 0 : 1;
            break;
        case CMD_VALUE:
            // The key is the same for both lists, so the section chooses. Outside [Activated] and
            // [Passed] the ranges go to blocked, even before the first section header.
            addRanges(value, ";\n", 2,
                      section == FPF_ACTIVATED || section == FPF_PASSED ? script->passed : script->blocked);
            break;
        default: break;
        }
    }
    return true;
}
