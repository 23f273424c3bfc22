#include <truck/tables/globals.h>

#include <cctype>

#include "support/ByteOrder.h"

std::string g_ProgramFolder;
std::string g_HelpFile;
std::string g_CommPort;
std::string g_SavePath;
std::string g_RegistryKey = "Software\\Corlund\\Veltrane";
std::array<std::string, 256> g_ComPortNames;
std::map<std::string, std::string> g_SoftwareTable;
const char* const g_VersionText = "12.1";
const char* const g_PackageProgramVersion = "10.1";
const char* const g_PackageSchemeVersion = "1.1";
std::array<std::uint8_t, 60> g_MonitorDirectory{};
std::array<std::uint8_t, 12> g_IpmDirectory{};

namespace truck {

std::string softwareModelDescription(std::string_view folderName) {
  // The lookup key is the last four characters in upper case, so a folder ending in "ab12" finds
  // the entry "AB12"; keys with lower-case letters would never match.
  std::string code(folderName.size() > 4 ? folderName.substr(folderName.size() - 4) : folderName);
  for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto it = g_SoftwareTable.find(code);
  return it == g_SoftwareTable.end() ? std::string() : it->second;
}

std::uint32_t directoryWord(const std::uint8_t* image, std::size_t size, std::size_t offset) {
  // Testing offset first keeps the subtraction from wrapping. With 12 bytes, offset 8 still reads
  // a word and offset 9 gives 0.
  if (offset > size || size - offset < 4) return 0;
  return support::load_le32(image + offset);
}

std::uint8_t monitorLayoutVersion() { return g_MonitorDirectory[0]; }

std::uint32_t monitorDirectoryAddress(MonitorDirectoryField field, int extraIndex) {
  const int version = monitorLayoutVersion();
  std::size_t offset = static_cast<std::size_t>(field);
  switch (field) {
    case MonitorDirectoryField::CommandByte:
    case MonitorDirectoryField::DateBlock:
      if (version < 3) return 0;
      break;
    case MonitorDirectoryField::CheckBox:
      if (version < 5) return 0;
      break;
    case MonitorDirectoryField::ExtraSetting0:
      if (version < 6 || extraIndex < 0 || extraIndex > 3) return 0;
      // The extra settings are consecutive 4-byte words, so index 3 lies 12 bytes past the first.
      offset += static_cast<std::size_t>(extraIndex) * 4;
      break;
    default:
      break;
  }
  return directoryWord(g_MonitorDirectory.data(), g_MonitorDirectory.size(), offset);
}

std::size_t monitorNetworkBlockSize() { return monitorLayoutVersion() <= 4 ? 89 : 189; }

std::uint32_t ipmProcessorTextAddress() { return directoryWord(g_IpmDirectory.data(), g_IpmDirectory.size(), 4); }
std::uint32_t ipmSoftwareVersionAddress() { return directoryWord(g_IpmDirectory.data(), g_IpmDirectory.size(), 8); }

}  // namespace truck
