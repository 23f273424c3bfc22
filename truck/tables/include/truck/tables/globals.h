// Program-wide globals of the service program: texts that start-up fills,
// the port names of the Communications menu, the software-model table, the
// version words and the accessory modules' address directories. Touched on
// the GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

extern std::string g_ProgramFolder;
extern std::string g_HelpFile;
extern std::string g_CommPort;
extern std::string g_SavePath;
extern std::string g_RegistryKey;  // "Software\Corlund\Veltrane"

// Entry i belongs to menu command 2001 + i.
inline constexpr int kFirstPortCommand = 2001;
extern std::array<std::string, 256> g_ComPortNames;

// Software model code (4 characters) to its description.
extern std::map<std::string, std::string> g_SoftwareTable;

extern const char* const g_VersionText;            // "12.1"
extern const char* const g_PackageProgramVersion;  // "10.1"
extern const char* const g_PackageSchemeVersion;   // "1.1"

// Images of the accessory modules' directories, little-endian fields.
extern std::array<std::uint8_t, 60> g_MonitorDirectory;
extern std::array<std::uint8_t, 12> g_IpmDirectory;

namespace truck {

// The description of the software model named by the last four characters
// of a model folder's name, upper-cased; empty when the code is unknown.
std::string softwareModelDescription(std::string_view folderName);

// A little-endian 32-bit field of a directory image; 0 beyond its end.
std::uint32_t directoryWord(const std::uint8_t* image, std::size_t size, std::size_t offset);

// Fields of the monitor module's directory, by their byte offset.
enum class MonitorDirectoryField : std::size_t {
  ProcessorText = 4,
  SoftwareVersion = 8,
  DataBlock = 12,
  CommandByte = 20,  // layout version 3 and later
  CheckBlock = 24,
  NetworkBlock = 28,
  SelectionBlock = 32,
  CheckBox = 36,       // layout version 5 and later
  DateBlock = 40,      // layout version 3 and later
  ExtraSetting0 = 44,  // four one-byte settings, layout version 6 and later
};

std::uint8_t monitorLayoutVersion();
// The field's address, or 0 when the directory's layout version has no such field.
std::uint32_t monitorDirectoryAddress(MonitorDirectoryField field, int extraIndex = 0);
// Size of the network settings block: 89 bytes up to layout version 4, then 189.
std::size_t monitorNetworkBlockSize();

std::uint32_t ipmProcessorTextAddress();
std::uint32_t ipmSoftwareVersionAddress();

}  // namespace truck
