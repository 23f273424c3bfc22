/*
 * Converts the on-disk pieces of a sparse VMDK extent (header and markers) between little-endian
 * bytes and structs, and turns the text descriptor into a Descriptor and back. Loading and
 * checking are separate steps: HeaderToCpu copies fields without judging them, and CheckHeader
 * then decides whether the values can be used for offsets and divisions. The functions that can
 * refuse their input return an error text, where an empty string means success. They keep no state
 * between calls, and no file is read or written here.
 */
#include "vddk/VmdkFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "support/ByteOrder.h"

namespace vddk {
namespace {

// Lengths are compared first, so the loop can index both texts up to n. The casts matter because
// tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Text made only of whitespace gives an empty string: b runs up to e, and the second loop then has
// nothing to do.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Removes one outer pair of quotes and handles no escapes. The size test keeps a lone quote from
// counting as both the opening and the closing one.
std::string Unquote(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// The whole trimmed text must be a number that fits T. from_chars knows no "0x" prefix, so it is
// cut off first for base 16. With "12x" parsing stops at the x and the result is false, yet *out
// already holds 12, so callers must look at the result before using the value.
template <typename T> bool ParseNumber(const std::string& text, T* out, int base)
{
    std::string t = Trim(text);
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    if (t.empty())
        return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out, base);
    return ec == std::errc() && end == t.data() + t.size();
}

// Clearing the lowest set bit of a power of two leaves nothing: 8 & 7 is 0, while 12 & 11 is 8.
// Zero would pass that test too, so it is excluded first.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// One extent line: access, size, type, then an optional quoted file name and
// an optional offset.
std::string ParseExtent(const std::string& line, DescriptorExtent* out)
{
    size_t pos = 0;
    // Returns the next word and moves pos behind it, or an empty string at the end of the line. A
    // quoted word may contain spaces and keeps its quotes until Unquote. An unterminated quote
    // leaves pos where it is, so the following calls return the same mark and the check on file
    // still sees it.
    auto word = [&]() {
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        size_t start = pos;
        if (pos < line.size() && line[pos] == '"') {
            size_t close = line.find('"', pos + 1);
            if (close == std::string::npos)
                return std::string("\x01"); // unterminated name
            pos = close + 1;
            return line.substr(start, pos - start);
        }
        while (pos < line.size() && !isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        return line.substr(start, pos - start);
    };
    // The words are taken strictly in line order, before any check, because each call continues
    // where the last one stopped.
    out->access = word();
    std::string size = word();
    out->type = word();
    std::string file = word();
    std::string offset = word();
    if (!ParseNumber(size, &out->sectors, 10))
        return "extent size \"" + size + "\" is not a number";
    if (out->type.empty())
        return "extent line without a type";
    // Upper case lets the later exact comparisons with "ZERO" and "FLAT" work however the type was
    // spelled.
    for (auto& c : out->type)
        c = char(toupper(static_cast<unsigned char>(c)));
    if (file == "\x01")
        return "extent file name without its closing quote";
    out->file = Unquote(file);
    // A missing offset is fine and leaves out->offset as it was; one that is present must be a
    // full decimal number.
    if (!offset.empty() && !ParseNumber(offset, &out->offset, 10))
        return "extent offset \"" + offset + "\" is not a number";
    if (out->type != "ZERO" && out->file.empty())
        return "extent line without a file name";
    return {};
}

} // namespace

// Reads byte by byte position instead of overlaying a struct, since fields such as the one at 77
// are not aligned. p must hold at least 79 bytes. Nothing is validated here.
void HeaderToCpu(const uint8_t* p, SparseHeader* h)
{
    h->magic = support::load_le32(p + 0);
    h->version = support::load_le32(p + 4);
    h->flags = support::load_le32(p + 8);
    h->capacity = support::load_le64(p + 12);
    h->grainSize = support::load_le64(p + 20);
    h->descriptorOffset = support::load_le64(p + 28);
    h->descriptorSize = support::load_le64(p + 36);
    h->numGtesPerGt = support::load_le32(p + 44);
    h->rgdOffset = support::load_le64(p + 48);
    h->gdOffset = support::load_le64(p + 56);
    h->overHead = support::load_le64(p + 64);
    h->uncleanShutdown = p[72];
    h->singleEndLineChar = char(p[73]);
    h->nonEndLineChar = char(p[74]);
    h->doubleEndLineChar1 = char(p[75]);
    h->doubleEndLineChar2 = char(p[76]);
    h->compressAlgorithm = support::load_le16(p + 77);
}

// The inverse of HeaderToCpu; the offsets in both must change together. p must have room for
// kSector bytes, as the unused tail is zeroed too.
void HeaderToLe(const SparseHeader& h, uint8_t* p)
{
    memset(p, 0, kSector);
    support::store_le32(p + 0, h.magic);
    support::store_le32(p + 4, h.version);
    support::store_le32(p + 8, h.flags);
    support::store_le64(p + 12, h.capacity);
    support::store_le64(p + 20, h.grainSize);
    support::store_le64(p + 28, h.descriptorOffset);
    support::store_le64(p + 36, h.descriptorSize);
    support::store_le32(p + 44, h.numGtesPerGt);
    support::store_le64(p + 48, h.rgdOffset);
    support::store_le64(p + 56, h.gdOffset);
    support::store_le64(p + 64, h.overHead);
    p[72] = h.uncleanShutdown;
    p[73] = uint8_t(h.singleEndLineChar);
    p[74] = uint8_t(h.nonEndLineChar);
    p[75] = uint8_t(h.doubleEndLineChar1);
    p[76] = uint8_t(h.doubleEndLineChar2);
    support::store_le16(p + 77, h.compressAlgorithm);
}

// The order of checks carries the arithmetic: grain size and entry count are known to be nonzero
// and bounded before they are multiplied and used as a divisor. An empty result means the header
// is accepted.
std::string CheckHeader(const SparseHeader& h, uint64_t fileSize, bool gdFromFooter)
{
    if (h.magic != kSparseMagic)
        return "not a sparse extent (no KDMV magic)";
    if (h.version < 1 || h.version > 3)
        return "sparse extent version " + std::to_string(h.version) + " is not supported";
    if (!IsPowerOfTwo(h.grainSize) || h.grainSize > kMaxGrainSectors)
        return "grain size " + std::to_string(h.grainSize) + " is not a power of two up to " +
               std::to_string(kMaxGrainSectors) + " sectors";
    if (h.numGtesPerGt == 0 || h.numGtesPerGt > kMaxGtesPerGt)
        return "grain table entry count " + std::to_string(h.numGtesPerGt) + " is out of range";
    if (h.capacity > kMaxCapacity)
        return "capacity " + std::to_string(h.capacity) + " sectors is too large";
    if ((h.flags & kFlagCompressed) && h.compressAlgorithm != kCompressDeflate)
        return "compression algorithm " + std::to_string(h.compressAlgorithm) + " is not supported";
    // kGdAtEnd is a placeholder and not a real sector number. It passes only when gdFromFooter is
    // set, and the range check below leaves it out.
    if (h.gdOffset == kGdAtEnd) {
        if (!gdFromFooter)
            return "grain directory at the end of the file without a footer";
    }
    // Sectors covered by one grain table, then the number of tables rounded up. With 128-sector
    // grains and 512 entries a table covers 65536 sectors, so a capacity of 100000 needs 2 tables
    // and 8 bytes of directory.
    uint64_t gtCoverage = h.grainSize * h.numGtesPerGt;
    uint64_t gts = (h.capacity + gtCoverage - 1) / gtCoverage;
    if (gts * 4 > kMaxGdBytes)
        return "grain directory of " + std::to_string(gts) + " entries is too large";
    if (gts > 0 && h.gdOffset != kGdAtEnd) {
        // Comparing with fileSize / kSector first bounds gdOffset, so the multiplication after it
        // cannot wrap around.
        if (h.gdOffset == 0 || h.gdOffset > fileSize / kSector || h.gdOffset * kSector + gts * 4 > fileSize)
            return "grain directory at sector " + std::to_string(h.gdOffset) + " lies outside the file";
    }
    // A zero offset means there is no embedded descriptor, and its size is then not looked at.
    if (h.descriptorOffset != 0) {
        if (h.descriptorSize * kSector > kMaxDescriptorBytes)
            return "embedded descriptor of " + std::to_string(h.descriptorSize) + " sectors is too large";
        if (h.descriptorOffset > fileSize / kSector)
            return "embedded descriptor lies outside the file";
    }
    return {};
}

// The fields take the first 16 bytes; the rest of the sector is zeroed, so the buffer must be
// kSector bytes long.
void MarkerToLe(const Marker& m, uint8_t* sector)
{
    memset(sector, 0, kSector);
    support::store_le64(sector, m.value);
    support::store_le32(sector + 8, m.size);
    support::store_le32(sector + 12, m.type);
}

std::string ParseDescriptor(const std::string& textIn, Descriptor* out)
{
    *out = Descriptor();
    // Start these empty instead of with the struct's defaults, so that they hold only what the
    // text says. The createType check at the end depends on it.
    out->createType.clear();
    out->hwVersion.clear();
    out->adapterType.clear();
    // Anything from the first NUL on is padding. Without a NUL, find gives npos and the whole text
    // is kept.
    std::string text = textIn.substr(0, textIn.find('\0'));
    if (text.size() > kMaxDescriptorBytes)
        return "descriptor is larger than " + std::to_string(kMaxDescriptorBytes) + " bytes";
    bool versionSeen = false;
    size_t start = 0;
    // A last line without a newline is still handled: end becomes the text size and start moves
    // one past it, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        size_t sp = line.find_first_of(" \t");
        std::string first = line.substr(0, sp);
        // Extent lines are recognised before the search for '=', because a file name such as
        // "a=b.vmdk" may contain one.
        if (sp != std::string::npos &&
            (EqualNoCase(first, "RW") || EqualNoCase(first, "RDONLY") || EqualNoCase(first, "NOACCESS"))) {
            DescriptorExtent e;
            std::string err = ParseExtent(line, &e);
            if (!err.empty())
                return err;
            if (out->extents.size() >= kMaxExtents)
                return "more than " + std::to_string(kMaxExtents) + " extents";
            out->extents.push_back(e);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The split is at the first '=', so a value may contain more of them. Unknown keys are
        // ignored, and a repeated key overwrites the earlier value.
        std::string key = Trim(line.substr(0, eq));
        std::string value = Unquote(Trim(line.substr(eq + 1)));
        if (EqualNoCase(key, "version")) {
            if (!ParseNumber(value, &out->version, 10))
                return "version \"" + value + "\" is not a number";
            versionSeen = true;
        } else if (EqualNoCase(key, "CID")) {
            if (!ParseNumber(value, &out->cid, 16))
                return "CID \"" + value + "\" is not a hexadecimal number";
        } else if (EqualNoCase(key, "parentCID")) {
            if (!ParseNumber(value, &out->parentCid, 16))
                return "parentCID \"" + value + "\" is not a hexadecimal number";
        } else if (EqualNoCase(key, "createType")) {
            out->createType = value;
        } else if (EqualNoCase(key, "parentFileNameHint")) {
            out->parentFileNameHint = value;
        } else if (EqualNoCase(key, "ddb.adapterType")) {
            out->adapterType = value;
        } else if (EqualNoCase(key, "ddb.virtualHWVersion")) {
            out->hwVersion = value;
        } else if (EqualNoCase(key, "ddb.geometry.cylinders")) {
            // Geometry is optional: the result of ParseNumber is ignored here, so a bad value does
            // not reject the descriptor.
            ParseNumber(value, &out->cylinders, 10);
        } else if (EqualNoCase(key, "ddb.geometry.heads")) {
            ParseNumber(value, &out->heads, 10);
        } else if (EqualNoCase(key, "ddb.geometry.sectors")) {
            ParseNumber(value, &out->sectors, 10);
        } else if (EqualNoCase(key, "ddb.uuid")) {
            out->uuid = value;
        }
    }
    if (out->createType.empty())
        return versionSeen ? "descriptor without createType" : "not a disk descriptor";
    if (out->extents.empty())
        return "descriptor without an extent";
    uint64_t total = 0;
    for (const auto& e : out->extents) {
        // Testing e.sectors alone first keeps both addends within kMaxCapacity before they are
        // summed.
        if (e.sectors > kMaxCapacity || total + e.sectors > kMaxCapacity)
            return "extents add up to more than " + std::to_string(kMaxCapacity) + " sectors";
        total += e.sectors;
    }
    return {};
}

// Writes the layout that ParseDescriptor reads. The CIDs are eight hexadecimal digits without a
// prefix, which fit the 16-byte buffer with their terminator.
std::string FormatDescriptor(const Descriptor& d)
{
    char cid[16];
    std::string s = "# Disk DescriptorFile\nversion=" + std::to_string(d.version) + "\n";
    s += "encoding=\"UTF-8\"\n";
    snprintf(cid, sizeof cid, "%08x", d.cid);
    s += std::string("CID=") + cid + "\n";
    snprintf(cid, sizeof cid, "%08x", d.parentCid);
    s += std::string("parentCID=") + cid + "\n";
    s += "createType=\"" + d.createType + "\"\n";
    if (!d.parentFileNameHint.empty())
        s += "parentFileNameHint=\"" + d.parentFileNameHint + "\"\n";
    s += "\n# Extent description\n";
    for (const auto& e : d.extents) {
        s += e.access + " " + std::to_string(e.sectors) + " " + e.type;
        // A ZERO extent has no file behind it, and only FLAT carries an offset. The comparison is
        // exact, so types must be in upper case, as ParseExtent leaves them.
        if (e.type != "ZERO") {
            s += " \"" + e.file + "\"";
            if (e.type == "FLAT")
                s += " " + std::to_string(e.offset);
        }
        s += "\n";
    }
    s += "\n# The Disk Data Base\n#DDB\n\n";
    s += "ddb.virtualHWVersion = \"" + d.hwVersion + "\"\n";
    s += "ddb.geometry.cylinders = \"" + std::to_string(d.cylinders) + "\"\n";
    s += "ddb.geometry.heads = \"" + std::to_string(d.heads) + "\"\n";
    s += "ddb.geometry.sectors = \"" + std::to_string(d.sectors) + "\"\n";
    s += "ddb.adapterType = \"" + d.adapterType + "\"\n";
    return s;
}

// One cylinder is 16 * 63 = 1008 sectors, and a partial one is dropped: 2097152 sectors give 2080
// cylinders. The limit of 16383 is applied in 64 bits before narrowing, so large disks cannot
// wrap; fewer than 1008 sectors give 0.
void IdeGeometry(uint64_t capacity, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors)
{
    *heads = 16;
    *sectors = 63;
    *cylinders = uint32_t(std::min<uint64_t>(capacity / (16 * 63), 16383));
}

} // namespace vddk
