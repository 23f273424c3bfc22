// Detection of the installed interfaces, the templates per interface kind and
// the export of the system configuration as numbered channel sections.
#include "ConfigFile.h"

#include "Text.h"

#include <windows.h>
#include <winreg.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/ByteOrder.h"

// Each row gives the kind, the number of lines in use and up to three "key=value" lines. The count
// must match the lines that are not null, because EditorFrame::createSystemTree turns that many
// pointers into std::string, and a null one would be undefined behaviour. The order matters too,
// since a limited template list takes its rows from the front.
const KvxConfTemplate kvxconf_templates[] = {
    {"KVX-PCI", 3, {"ChannelNr=0", "BusNr=0", "SlotNr=0"}},
    {"KVX-USB", 1, {"SerialNumber=9999999", nullptr, nullptr}},
    {"KVX-CARD", 3, {"ChannelNr=0", "SlotNr=0", "PortNr=0"}},
    {"KVX-XT", 3, {"ChannelNr=0", "IrqNr=0", "BaseAddress=0"}},
    {"KVX-ECO", 1, {"PrinterPortNr=0", nullptr, nullptr}},
    {"SKORNET", 2, {"IpAddress=127.0.0.1", "IpPort=1500", nullptr}},
    {"KVX-BLUE/M3", 1, {"DeviceId=00:00:00:00:00:00", nullptr, nullptr}},
};
const std::size_t kvxconf_template_count = sizeof kvxconf_templates / sizeof kvxconf_templates[0];
// A row count taken from the front of the table: six covers KVX-PCI to SKORNET and leaves out
// KVX-BLUE/M3. It has to be checked again when rows are inserted or moved.
const std::size_t kvxconf_program_templates = 6;

namespace
{

const char* const kUsbKey = "SYSTEM\\CurrentControlSet\\Services\\kvxusb\\devnum";
const char* const kXtKey = "System\\CurrentControlSet\\Services\\kvxxts\\devnum";
const char* const kCardKey = "SYSTEM\\CurrentControlSet\\Services\\kvxcard\\Parameters";
// The USB driver's bookkeeping value, created together with its key.
const char* const kUsbBookkeeping = "_SerialNumbers";

constexpr DWORD kGetDevParams = 0x222080; // KVX_GET_DEV_PARAMS of the PCI driver
constexpr int kPciBoards = 5;
constexpr int kPciControllers = 4;
constexpr DWORD kDevParamsSize = 36;

// The value names of a registry key in their stored order; empty when the
// key does not exist.
std::vector<std::string> valueNames(const char* subKey, bool* exists)
{
    std::vector<std::string> names;
    HKEY key;
    *exists = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (!*exists)
        return names;
    // Windows limits a registry value name to 16383 characters, so this holds the longest one with
    // its terminator.
    std::vector<char> name(16384);
    for (DWORD index = 0;; ++index) {
        // RegEnumValueA takes the buffer size here and returns the name's length in the same
        // variable, so it must be set afresh on each pass.
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), length);
    }
    RegCloseKey(key);
    return names;
}

// Reads the driver's answer as little-endian 32-bit numbers. Index 2 covers bytes 8 to 11, and the
// 36 bytes of a record allow indexes 0 to 8.
std::uint32_t field(const unsigned char* record, int index) { return support::load_le32(record + 4 * index); }

} // namespace

void ConfigFile::parseFileSystem()
{
    updateSystemConfig_KVXUSB();
    updateSystemConfig_KVXPCI();
    updateSystemConfig_KVXXT();
    updateSystemConfig_KVXCARD();
    updateSystemConfig_KVXPP();
    updateSystemConfig_KVXECO();
}

// The serial number is the name of the registry value, not its data. A value named 1234 becomes
// the section "KVX-USB [Serial #1234]". A missing key gives an empty list, so the flag needs no
// check.
void ConfigFile::updateSystemConfig_KVXUSB()
{
    bool exists;
    // The bookkeeping value is passed over by its name, wherever it is stored.
    for (const std::string& serial : valueNames(kUsbKey, &exists)) {
        if (serial == kUsbBookkeeping || !kvxconf_value_fits(serial))
            continue;
        addSectionEntry(SYSTEM_CONFIG, "KVX-USB [Serial #" + serial + "]", "SerialNumber", serial);
    }
}

void ConfigFile::updateSystemConfig_KVXPCI()
{
    for (int board = 0; board < kPciBoards; ++board) {
        char device[32];
        std::snprintf(device, sizeof device, "\\\\.\\kvxpcidev%d", board);
        HANDLE h =
            CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A board that cannot be opened is passed over without ending the search, so gaps in the
        // numbering do no harm.
        if (h == INVALID_HANDLE_VALUE)
            continue;
        DWORD in = 0;
        // Zeroed first, so that fields the driver leaves unfilled read as absent controllers.
        unsigned char record[kDevParamsSize] = {};
        DWORD returned = 0;
        if (DeviceIoControl(h, kGetDevParams, &in, sizeof in, record, sizeof record, &returned, nullptr)) {
            const std::string bus = std::to_string(field(record, 2));
            const std::string slot = std::to_string(field(record, 3));
            for (int controller = 0; controller < kPciControllers; ++controller) {
                // Fields 5 to 8 belong to controllers 0 to 3, and zero means no section. With
                // field 5 set and the other three zero, the board yields only its "Channel 0"
                // section.
                if (field(record, 5 + controller) == 0)
                    continue;
                const std::string name =
                    "KVX-PCI [Board #" + std::to_string(board) + ", Channel " + std::to_string(controller) + "]";
                addSectionEntry(SYSTEM_CONFIG, name, "BusNr", bus);
                addSectionEntry(SYSTEM_CONFIG, name, "SlotNr", slot);
                addSectionEntry(SYSTEM_CONFIG, name, "ChannelNr", std::to_string(controller));
            }
        }
        CloseHandle(h);
    }
}

void ConfigFile::updateSystemConfig_KVXXT()
{
    bool exists;
    std::vector<std::string> names = valueNames(kXtKey, &exists);
    for (std::size_t i = 1; i < names.size(); ++i) {
        const std::string& base = names[i];
        if (!kvxconf_value_fits(base))
            continue;
        // One base address stands for four channels, so each accepted value name yields four
        // sections that differ only in ChannelNr.
        for (int channel = 0; channel < 4; ++channel) {
            const std::string name = "KVX-XT1000 [Base: " + base + ", Channel: " + std::to_string(channel) + "]";
            addSectionEntry(SYSTEM_CONFIG, name, "BaseAddress", base);
            addSectionEntry(SYSTEM_CONFIG, name, "IrqNr", "0");
            addSectionEntry(SYSTEM_CONFIG, name, "ChannelNr", std::to_string(channel));
        }
    }
}

// Only the presence of the driver's key counts. It is closed unread, and both channels are then
// entered with slot and port 0.
void ConfigFile::updateSystemConfig_KVXCARD()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCardKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    RegCloseKey(key);
    for (const char* channel : {"0", "1"}) {
        const std::string name = std::string("KVX-CARD [Channel ") + channel + "]";
        addSectionEntry(SYSTEM_CONFIG, name, "ChannelNr", channel);
        addSectionEntry(SYSTEM_CONFIG, name, "SlotNr", "0");
        addSectionEntry(SYSTEM_CONFIG, name, "PortNr", "0");
    }
}

// The parallel-port and printer-port interfaces are offered as templates only.
void ConfigFile::updateSystemConfig_KVXPP() { }
void ConfigFile::updateSystemConfig_KVXECO() { }

bool ConfigFile::saveSystemToFile()
{
    int n = 0;
    for (auto it = m_system.begin(); it != m_system.end(); ++it, ++n) {
        const auto entry = *it;
        const std::string& systemName = entry.first;
        // "KVX-PCI [Board #0, Channel 1]" gives the kind "KVX-PCI". A name without a bracket is
        // used whole, since substr accepts npos as a length.
        const std::string kind = confeditor::stripTrailing(systemName.substr(0, systemName.find('[')));
        char name[32];
        // The precision pads to two digits: CHAN00, CHAN01, and CHAN100 after CHAN99.
        std::snprintf(name, sizeof name, "CHAN%.2d", n);
        addSection(CURRENT_CONFIG, name);
        // Works on a copy, so the detected section does not take on the channel name, kind and
        // comment set below.
        ConfigSection copy = entry.second;
        copy["SectionName"] = name;
        copy["InterfaceType"] = kind;
        if (copy["Comment"].empty())
            copy["Comment"] = getTimeString(kind);
        for (const auto& [key, value] : copy)
            addSectionEntry(CURRENT_CONFIG, name, key, value);
    }
    if (!writeCurrent()) {
        m_saved = false;
        return false;
    }
    return true;
}
