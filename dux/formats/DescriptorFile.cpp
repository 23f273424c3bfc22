/*
 * Reads the text of a VMDK descriptor, one character at a time, into a CDescriptorFile. Feed()
 * gathers a line and passes it on at a line end; ParseLine() finds the keyword and sends the rest
 * to SetField() or, for an extent, to ParseExtentLine(). Names are resolved without regard to case
 * in tables shared by all readers, which must be filled before a lookup, so the constructor and
 * the public lookups see to that first. Lines that make no sense are dropped without an error, so
 * the caller judges the outcome by presentFlags and the extents. A line counts only once a line
 * end has been fed after it.
 */
#include "dux/formats/DescriptorFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// Orders names byte by byte in lower case; when one is the beginning of the other, the shorter
// comes first. The map treats two names as equal when neither is less, so "cid" finds "CID".
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            // tolower is undefined for negative values, which a plain char above 127 can be; hence
            // the casts.
            int x = tolower(static_cast<unsigned char>(a[i])), y = tolower(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

using Table = std::map<std::string, int64_t, NoCaseLess>;

struct Tables {
    Table keywords, createTypes, adapterTypes, extentTypes, encodings;
};

// A local static is built at the first call, so the tables can be used even while other globals
// are being constructed. They are empty until InitDescriptorTables() has run.
Tables& GetTables()
{
    static Tables tables;
    return tables;
}

// A line longer than this is not a descriptor line; it is dropped so that a
// file without line ends cannot grow one line without bound.
constexpr size_t kMaxLineLength = 65536;

// The order matters where a name occurs twice, as the first entry wins: "iso-2022-jp" gives 50220,
// not 50222, and "euc-jp" in any case gives 20932, not 51932.
const std::pair<const char*, int64_t> kEncodings[] = {
    {"IBM037", 37},
    {"IBM437", 437},
    {"IBM500", 500},
    {"ASMO-708", 708},
    {"DOS-720", 720},
    {"ibm737", 737},
    {"ibm775", 775},
    {"ibm850", 850},
    {"ibm852", 852},
    {"IBM855", 855},
    {"ibm857", 857},
    {"IBM00858", 858},
    {"IBM860", 860},
    {"ibm861", 861},
    {"DOS-862", 862},
    {"IBM863", 863},
    {"IBM864", 864},
    {"IBM865", 865},
    {"cp866", 866},
    {"ibm869", 869},
    {"IBM870", 870},
    {"windows-874", 874},
    {"cp875", 875},
    {"shift_jis", 932},
    {"gb2312", 936},
    {"ks_c_5601-1987", 949},
    {"big5", 950},
    {"IBM1026", 1026},
    {"IBM01047", 1047},
    {"IBM01140", 1140},
    {"IBM01141", 1141},
    {"IBM01142", 1142},
    {"IBM01143", 1143},
    {"IBM01144", 1144},
    {"IBM01145", 1145},
    {"IBM01146", 1146},
    {"IBM01147", 1147},
    {"IBM01148", 1148},
    {"IBM01149", 1149},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"Johab", 1361},
    {"macintosh", 10000},
    {"x-mac-japanese", 10001},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-korean", 10003},
    {"x-mac-arabic", 10004},
    {"x-mac-hebrew", 10005},
    {"x-mac-greek", 10006},
    {"x-mac-cyrillic", 10007},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-romanian", 10010},
    {"x-mac-ukrainian", 10017},
    {"x-mac-thai", 10021},
    {"x-mac-ce", 10029},
    {"x-mac-icelandic", 10079},
    {"x-mac-turkish", 10081},
    {"x-mac-croatian", 10082},
    {"x-Chinese_CNS", 20000},
    {"x-cp20001", 20001},
    {"x_Chinese-Eten", 20002},
    {"x-cp20003", 20003},
    {"x-cp20004", 20004},
    {"x-cp20005", 20005},
    {"x-IA5", 20105},
    {"x-IA5-German", 20106},
    {"x-IA5-Swedish", 20107},
    {"x-IA5-Norwegian", 20108},
    {"us-ascii", 20127},
    {"x-cp20261", 20261},
    {"x-cp20269", 20269},
    {"IBM273", 20273},
    {"IBM277", 20277},
    {"IBM278", 20278},
    {"IBM280", 20280},
    {"IBM284", 20284},
    {"IBM285", 20285},
    {"IBM290", 20290},
    {"IBM297", 20297},
    {"IBM420", 20420},
    {"IBM423", 20423},
    {"IBM424", 20424},
    {"x-EBCDIC-KoreanExtended", 20833},
    {"IBM-Thai", 20838},
    {"koi8-r", 20866},
    {"IBM871", 20871},
    {"IBM880", 20880},
    {"IBM905", 20905},
    {"IBM00924", 20924},
    {"EUC-JP", 20932},
    {"x-cp20936", 20936},
    {"x-cp20949", 20949},
    {"cp1025", 21025},
    {"koi8-u", 21866},
    {"iso-8859-1", 28591},
    {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"x-Europa", 29001},
    {"iso-8859-8-i", 38598},
    {"iso-2022-jp", 50220},
    {"csISO2022JP", 50221},
    {"iso-2022-jp", 50222},
    {"iso-2022-kr", 50225},
    {"x-cp50227", 50227},
    {"euc-jp", 51932},
    {"EUC-CN", 51936},
    {"euc-kr", 51949},
    {"hz-gb-2312", 52936},
    {"GB18030", 54936},
    {"x-iscii-de", 57002},
    {"x-iscii-be", 57003},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-iscii-as", 57006},
    {"x-iscii-or", 57007},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-gu", 57010},
    {"x-iscii-pa", 57011},
    {"utf-7", 65000},
    {"utf-8", 65001},
};

// Leaves *value untouched when the name is unknown. The callers pass an uninitialized variable, so
// they may read it only after true.
bool Lookup(const Table& table, const std::string& name, int64_t* value)
{
    auto it = table.find(name);
    if (it == table.end())
        return false;
    *value = it->second;
    return true;
}

// strtol-style: leading white space skipped, stops at the first character
// that is not part of the number; false when there is no number.
bool ReadInteger(const std::string& text, int base, int64_t* out)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long long v = strtoll(start, &end, base);
    if (end == start || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

} // namespace

// Threads that arrive during the first call wait until the tables are full. After that the tables
// are only read, which is why the lookups take no lock.
void InitDescriptorTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Tables& t = GetTables();
        if (t.keywords.empty()) {
            const std::pair<const char*, int64_t> keys[] = {
                {"version", VMDK_KEY_VERSION},
                {"encoding", VMDK_KEY_ENCODING},
                {"CID", VMDK_KEY_CID},
                {"ParentCID", VMDK_KEY_PARENT_CID},
                {"ParentFileNameHint", VMDK_KEY_PARENT_FILE_NAME_HINT},
                {"createType", VMDK_KEY_CREATE_TYPE},
                {"ddb.adapterType", VMDK_KEY_ADAPTER_TYPE},
                {"ddb.geometry.sectors", VMDK_KEY_GEOMETRY_SECTORS},
                {"ddb.geometry.heads", VMDK_KEY_GEOMETRY_HEADS},
                {"ddb.geometry.cylinders", VMDK_KEY_GEOMETRY_CYLINDERS},
                {"ddb.UUID", VMDK_KEY_UUID},
                {"RW", VMDK_KEY_RW},
                {"RDONLY", VMDK_KEY_RDONLY},
                {"NOACCESS", VMDK_KEY_NOACCESS},
            };
            for (const auto& k : keys)
                t.keywords.emplace(k.first, k.second);
        }
        if (t.createTypes.empty()) {
            // The position in the list becomes the EVMDKCreateType value, so the names must stay
            // in the order of that enum: "monolithicFlat" is 2. The loop bound has to change with
            // the list.
            const char* names[] = {"monolithicSparse",
                                   "vmfsSparse",
                                   "monolithicFlat",
                                   "vmfs",
                                   "twoGbMaxExtentSparse",
                                   "twoGbMaxExtentFlat",
                                   "fullDevice",
                                   "vmfsRaw",
                                   "partitionedDevice",
                                   "vmfsRawDeviceMap",
                                   "vmfsPassthroughRawDeviceMap",
                                   "streamOptimized"};
            for (int i = 0; i < 12; ++i)
                t.createTypes.emplace(names[i], i);
        }
        if (t.adapterTypes.empty()) {
            // As above, the position is the EVMDKAdapterType value: "lsilogic" is 2.
            const char* names[] = {"ide", "buslogic", "lsilogic", "legacyESX"};
            for (int i = 0; i < 4; ++i)
                t.adapterTypes.emplace(names[i], i);
        }
        if (t.extentTypes.empty()) {
            // The position is the EVMDKExtentType value: "VMFS" is 3.
            const char* names[] = {"FLAT", "SPARSE", "ZERO", "VMFS", "VMFSSPARSE", "VMFSSRDM", "VMFSSRAW"};
            for (int i = 0; i < 7; ++i)
                t.extentTypes.emplace(names[i], i);
        }
        if (t.encodings.empty()) {
            // A name that equals an earlier one apart from case keeps the earlier code page.
            for (const auto& e : kEncodings)
                t.encodings.emplace(e.first, e.second);
        }
    });
}

bool LookupDescriptorKeyword(const std::string& name, int32_t* id)
{
    InitDescriptorTables();
    int64_t v;
    if (!Lookup(GetTables().keywords, name, &v))
        return false;
    *id = int32_t(v);
    return true;
}

bool LookupEncoding(const std::string& name, uint32_t* codePage)
{
    InitDescriptorTables();
    int64_t v;
    if (!Lookup(GetTables().encodings, name, &v))
        return false;
    *codePage = uint32_t(v);
    return true;
}

// Each character of lineEnds ends a line by itself; it is a set, not a sequence. The results are
// written through the descriptor pointer while lines are parsed, so the descriptor must exist as
// long as Feed() is called.
CDescriptorReader::CDescriptorReader(CDescriptorFile* descriptor, std::string lineEnds)
    : m_descriptor(descriptor), m_lineEnds(std::move(lineEnds))
{
    InitDescriptorTables();
}

void CDescriptorReader::Feed(char c)
{
    // With "\r\n" as line ends, the second character ends an empty line, which ParseLine()
    // ignores.
    if (m_lineEnds.find(c) != std::string::npos) {
        if (m_line.size() <= kMaxLineLength)
            ParseLine();
        m_line.clear();
    } else if (m_line.size() <= kMaxLineLength) {
        // A line grows to 65537 characters at most. That one character over the limit marks it as
        // too long, and the test at its line end then drops it whole instead of parsing a cut-off
        // piece.
        m_line.push_back(c);
    }
}

void CDescriptorReader::ParseLine()
{
    if (m_line.empty() || m_line[0] == '#')
        return;
    // The keyword ends at the first blank or equals sign, so both "CID=..." and "RW 4192256 ..."
    // are split here. A line that starts with a blank yields an empty keyword and is ignored.
    size_t end = m_line.find_first_of(" =");
    if (end == std::string::npos)
        return;
    int32_t id;
    if (!LookupDescriptorKeyword(m_line.substr(0, end), &id))
        return;
    // The range test, and the subtraction in ParseExtentLine(), need the three access keywords to
    // have consecutive ids.
    if (id >= VMDK_KEY_RW && id <= VMDK_KEY_NOACCESS) {
        ParseExtentLine(id);
        return;
    }
    size_t eq = m_line.find('=');
    if (eq == std::string::npos)
        return;
    std::string value = m_line.substr(eq + 1);
    size_t first = value.find('"');
    // An unquoted value is everything after the equals sign, leading blanks included. Numbers
    // tolerate them, as strtoll skips white space; table names have to match exactly apart from
    // case.
    if (first == std::string::npos) {
        SetField(id, value);
        return;
    }
    // The value runs from the first quote to the last, so quotes inside it are kept:
    // ddb.adapterType = "lsilogic" gives lsilogic. A single quote makes the line invalid.
    size_t last = value.rfind('"');
    if (last == first)
        return;
    SetField(id, value.substr(first + 1, last - first - 1));
}

// A value that cannot be read leaves the field and its flag as they were, except for the encoding.
// When a keyword comes twice, the later readable value wins.
void CDescriptorReader::SetField(int32_t keyword, const std::string& value)
{
    CDescriptorFile& d = *m_descriptor;
    Tables& t = GetTables();
    int64_t v;
    switch (keyword) {
    case VMDK_KEY_VERSION:
        if (ReadInteger(value, 10, &v)) {
            d.version = int32_t(v);
            d.presentFlags |= vmdk_present::Version;
        }
        break;
    case VMDK_KEY_GEOMETRY_SECTORS:
        if (ReadInteger(value, 10, &v)) {
            d.geometrySectors = uint32_t(v);
            d.presentFlags |= vmdk_present::Sectors;
        }
        break;
    case VMDK_KEY_GEOMETRY_HEADS:
        if (ReadInteger(value, 10, &v)) {
            d.geometryHeads = uint32_t(v);
            d.presentFlags |= vmdk_present::Heads;
        }
        break;
    case VMDK_KEY_GEOMETRY_CYLINDERS:
        if (ReadInteger(value, 10, &v)) {
            d.geometryCylinders = uint32_t(v);
            d.presentFlags |= vmdk_present::Cylinders;
        }
        break;
    case VMDK_KEY_CID:
        // Content ids are hexadecimal. They are read as 64-bit numbers, so that "fffffffe" arrives
        // as 4294967294 and fits the unsigned field.
        if (ReadInteger(value, 16, &v)) {
            d.contentId = uint32_t(v);
            d.presentFlags |= vmdk_present::ContentId;
        }
        break;
    case VMDK_KEY_PARENT_CID:
        if (ReadInteger(value, 16, &v)) {
            d.parentContentId = uint32_t(v);
            d.presentFlags |= vmdk_present::ParentContentId;
        }
        break;
    case VMDK_KEY_ENCODING:
        if (Lookup(t.encodings, value, &v)) {
            d.encodingCodePage = uint32_t(v);
            d.encodingName = value;
            d.presentFlags |= vmdk_present::Encoding;
        } else {
            // An unknown encoding also cancels one read earlier, so the code page is never that of
            // an outdated line. encodingName is not reset and means something only while the flag
            // is set.
            d.encodingCodePage = 0;
            d.presentFlags &= ~vmdk_present::Encoding;
        }
        break;
    // No flag tells that a hint was given.
    case VMDK_KEY_PARENT_FILE_NAME_HINT: d.parentFileNameHint = value; break;
    case VMDK_KEY_CREATE_TYPE:
        if (Lookup(t.createTypes, value, &v)) {
            d.createType = EVMDKCreateType(v);
            d.presentFlags |= vmdk_present::CreateType;
        }
        break;
    case VMDK_KEY_ADAPTER_TYPE:
        if (Lookup(t.adapterTypes, value, &v)) {
            d.adapterType = EVMDKAdapterType(v);
            d.presentFlags |= vmdk_present::AdapterType;
        }
        break;
    default: break;
    }
}

// Splits the line into up to five words: access, size, type, file name and offset. For RW 4192256
// FLAT "my disk.vmdk" 0 that is size 4192256, type FLAT, name my disk.vmdk and offset 0. Each
// single blank ends a word, so two in a row produce an empty one.
void CDescriptorReader::ParseExtentLine(int32_t keyword)
{
    VMDKExtent extent;
    extent.access = EVMDKExtentAccess(keyword - VMDK_KEY_RW);
    std::vector<std::string> words;
    size_t pos = 0;
    const std::string& line = m_line;
    // pos may equal the length after a trailing blank; substr then returns an empty word and the
    // loop ends. Whatever follows the fifth word is ignored.
    while (pos <= line.size() && words.size() < 5) {
        // Just the fourth word, the file name, may be quoted, which lets it contain blanks.
        if (words.size() == 3 && pos < line.size() && line[pos] == '"') {
            size_t close = line.find('"', pos + 1);
            // Without a closing quote the rest of the line is the name.
            if (close == std::string::npos) {
                words.push_back(line.substr(pos + 1));
                break;
            }
            words.push_back(line.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            // Steps over the blank after the closing quote, since the search for the next word
            // would otherwise stop at it and add an empty word.
            if (pos < line.size() && line[pos] == ' ')
                ++pos;
            else if (pos >= line.size())
                break;
            continue;
        }
        size_t space = line.find(' ', pos);
        if (space == std::string::npos) {
            words.push_back(line.substr(pos));
            break;
        }
        words.push_back(line.substr(pos, space - pos));
        pos = space + 1;
    }
    if (words.size() < 4)
        return;
    int64_t v;
    // A size that is not a number does not reject the extent; the field keeps its initial value.
    if (ReadInteger(words[1], 10, &v))
        extent.size = v;
    int64_t type;
    // An unknown type is taken as FLAT, unlike an unknown create or adapter type, which leaves its
    // field alone.
    extent.type = Lookup(GetTables().extentTypes, words[2], &type) ? EVMDKExtentType(type) : FLAT;
    extent.fileName = words[3];
    // The offset is optional and keeps its initial value when absent or unreadable.
    if (words.size() >= 5 && ReadInteger(words[4], 10, &v))
        extent.offset = v;
    // Extents are kept in the order of their lines.
    m_descriptor->extents.push_back(extent);
}
