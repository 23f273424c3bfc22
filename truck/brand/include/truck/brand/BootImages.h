// What the two boot loaders of the brand family carry: the module image and
// its Intel hex reader, the amplifier memory maps, load records, their hex
// and backup readers, the packing of records into flash blocks, and the
// amplifier routines and access text kept as a data file. No I/O with the
// truck here (see BootLink.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

// ------------------------------------------------------------------ modules

struct ModuleProfile {
  int bootId = 0;
  int commandReplyId = 0;
  int dataReplyId = 0;
  int regionEnd = 0;
  int region2Size = 0;
};

// The profile of module node 4, 8 or 12; false (and nothing set) for others.
bool ModuleProfileOf(int node, ModuleProfile* profile);

inline constexpr std::uint32_t kModuleRegion1 = 0x240;
inline constexpr std::uint32_t kModuleRegion2 = 0xF00000;
inline constexpr std::uint32_t kModuleRegion3 = 0x300000;
inline constexpr std::uint32_t kModuleRegion3Size = 14;

// The image size of a profile: three regions, each after its 4-byte address.
std::size_t ModuleImageSize(const ModuleProfile& p);

// Why a load file or backup was refused; Ok when it was read.
enum class LoadFileError { Ok, Checksum, NoEndRecord, BadRecord, Coverage, Overlap, Short, NoData, Outside };

// The message shown for a refused file.
std::string LoadFileMessage(LoadFileError e);

// Reads a module load file (Intel hex: data, end, extended segment and
// extended linear address records) into the module image. Records wholly
// below region 1 are dropped; every other data record must lie inside one
// region and continue exactly where the previous one ended, so that the
// three regions are covered once each, in order, without gaps. Segment
// addresses are added to the record addresses.
LoadFileError ReadModuleHex(std::istream& in, const ModuleProfile& p, std::vector<std::uint8_t>* image);

// A module image as a backup file holds it: the size of the profile and the
// three region addresses in their places.
bool CheckModuleImage(const std::vector<std::uint8_t>& image, const ModuleProfile& p);

// ------------------------------------------------------------------ amplifiers

struct AmpRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive; 0 to 0 when not in use
};

// An amplifier routine as the maps name it: letter, load address and length.
struct AmpRoutineRef {
  char letter = 0;  // 0: absent
  std::uint32_t address = 0;
  std::uint32_t length = 0;
};

struct AmpMemoryMap {
  char name;
  std::uint8_t deviceByte;
  std::uint32_t blockSize;
  std::array<AmpRange, 4> ranges;
  std::uint32_t eraseEntry;
  std::uint32_t programEntry;
  std::uint32_t ramBuffer;
  std::uint32_t parameterAddress;
  AmpRoutineRef eraseRoutine, programRoutine, unprotectRoutine, closingRoutine;
  bool accessText;
};

// Map 'A' to 'L', or null.
const AmpMemoryMap* AmpMap(char name);
// The total size of a map's four ranges.
std::uint32_t AmpMapSize(const AmpMemoryMap& m);

// The map of a load and of an upload (versions are the node's software
// version, compared as texts); a load may find none (null).
const AmpMemoryMap* AmpLoadMap(int node, const std::string& version, int tractionKind, int liftKind, int truckType);
const AmpMemoryMap* AmpUploadMap(int node, const std::string& version, int tractionKind, int liftKind);

struct AmpLoadRecord {
  std::uint32_t address = 0;
  std::uint8_t count = 0;  // at most 35
  std::array<std::uint8_t, 35> data{};
};

// Reads an amplifier load file: records starting inside one of the map's
// ranges are kept (stably sorted by address); records over 35 data bytes and
// records that overlap are refused; segment addresses are added.
LoadFileError ReadAmpHex(std::istream& in, const AmpMemoryMap& m, std::vector<AmpLoadRecord>* records);

// Reads a backup: the bytes of the four ranges one after the other, in
// records of 32 bytes; a file shorter than the ranges is refused.
LoadFileError ReadAmpBackup(std::istream& in, const AmpMemoryMap& m, std::vector<AmpLoadRecord>* records);

// Packs sorted, non-overlapping records into blocks of blockSize bytes (gaps
// 0xFF) and hands each block with its address to write; false when a write
// failed. progress gets the number of records taken.
bool PackAmpBlocks(const std::vector<AmpLoadRecord>& records, std::uint32_t blockSize,
                   const std::function<bool(const std::uint8_t* block, std::uint32_t address)>& write,
                   const std::function<void(int taken)>& progress = {});

// The amplifier maker's data: routine bytes by letter and the access text
// of maps A, B and C. The file has lines "access TEXT" and
// "routine LETTER ADDRESS LENGTH HEXBYTES" ('#' starts a comment).
struct AmpDeviceData {
  std::map<char, std::vector<std::uint8_t>> routines;
  std::string accessText;
};
// Reads the file; every routine the maps name must be there with its length.
bool LoadAmpDeviceData(const std::string& path, AmpDeviceData* data, std::string* error);
