// The VMDK descriptor as the converter reads it: CDescriptorFile (the parsed
// record), VMDKExtent (one extent line), and CDescriptorReader (the line
// reader shared by the text descriptor and the one embedded in a sparse file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum EVMDKKeyword : int32_t {
    VMDK_KEY_VERSION = 0,
    VMDK_KEY_ENCODING = 1,
    VMDK_KEY_CID = 2,
    VMDK_KEY_PARENT_CID = 3,
    VMDK_KEY_PARENT_FILE_NAME_HINT = 4,
    VMDK_KEY_CREATE_TYPE = 5,
    VMDK_KEY_ADAPTER_TYPE = 6,
    VMDK_KEY_GEOMETRY_SECTORS = 7,
    VMDK_KEY_GEOMETRY_HEADS = 8,
    VMDK_KEY_GEOMETRY_CYLINDERS = 9,
    VMDK_KEY_UUID = 10, // recognised, value ignored
    VMDK_KEY_RW = 20,
    VMDK_KEY_RDONLY = 21,
    VMDK_KEY_NOACCESS = 22,
};

enum EVMDKCreateType : int32_t {
    monolithicSparse = 0,
    vmfsSparse = 1,
    monolithicFlat = 2,
    vmfs = 3,
    twoGbMaxExtentSparse = 4,
    twoGbMaxExtentFlat = 5,
    fullDevice = 6,
    vmfsRaw = 7,
    partitionedDevice = 8,
    vmfsRawDeviceMap = 9,
    vmfsPassthroughRawDeviceMap = 10,
    streamOptimized = 11,
};

enum EVMDKAdapterType : int32_t { ide = 0, buslogic = 1, lsilogic = 2, legacyESX = 3 };

enum EVMDKExtentAccess : int32_t { RW = 0, RDONLY = 1, NOACCESS = 2 };

enum EVMDKExtentType : int32_t {
    FLAT = 0,
    SPARSE = 1,
    ZERO = 2,
    VMFS = 3,
    VMFSSPARSE = 4,
    VMFSSRDM = 5,
    VMFSSRAW = 6,
};

// Bits of CDescriptorFile::presentFlags.
namespace vmdk_present {
constexpr uint32_t Version = 0x1;
constexpr uint32_t ContentId = 0x2;
constexpr uint32_t ParentContentId = 0x4;
constexpr uint32_t CreateType = 0x10;
constexpr uint32_t AdapterType = 0x20;
constexpr uint32_t Sectors = 0x40;
constexpr uint32_t Heads = 0x80;
constexpr uint32_t Cylinders = 0x100;
constexpr uint32_t Encoding = 0x800;
constexpr uint32_t Required = Version | ContentId | CreateType;
} // namespace vmdk_present

struct VMDKExtent {
    EVMDKExtentAccess access = RW;
    int64_t size = 0; // 512-byte sectors
    EVMDKExtentType type = FLAT;
    std::string fileName;
    int64_t offset = 0; // sectors
};

struct CDescriptorFile {
    int32_t version = 0;
    uint32_t encodingCodePage = 0;
    std::string encodingName;
    uint32_t contentId = 0;
    uint32_t parentContentId = 0;
    EVMDKCreateType createType = monolithicFlat;
    std::string parentFileNameHint;
    std::vector<VMDKExtent> extents;
    EVMDKAdapterType adapterType = ide;
    uint32_t geometrySectors = 0;
    uint32_t geometryHeads = 0;
    uint32_t geometryCylinders = 0;
    uint32_t presentFlags = 0;
};

// Builds the process-wide keyword, create-type, adapter-type, extent-type and
// encoding tables once; every parse calls it.
void InitDescriptorTables();
// Table lookups (without regard to case); false when the name is unknown.
bool LookupDescriptorKeyword(const std::string& name, int32_t* id);
bool LookupEncoding(const std::string& name, uint32_t* codePage);

class CDescriptorReader {
public:
    // lineEnds: the characters that end a line.
    CDescriptorReader(CDescriptorFile* descriptor, std::string lineEnds);

    // Feeds one character: a line end parses the current line and empties it.
    void Feed(char c);
    std::string& CurrentLine() { return m_line; }
    void ParseLine();
    void ParseExtentLine(int32_t keyword);
    void SetField(int32_t keyword, const std::string& value);

private:
    CDescriptorFile* m_descriptor;
    std::string m_line;
    std::string m_lineEnds;
};
