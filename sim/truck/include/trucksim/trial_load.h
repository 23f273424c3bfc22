// The software load file of a trial of the service program against the
// `truck` program's vehicle manager: an application of model 1038, 16 KB at
// page 0x30 of the paged flash, as Motorola S-records. Its name puts it in
// the software library as version 09.6 of the vehicle manager ("VM 09.6").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trucksim {

inline constexpr std::uint8_t kTrialLoadPage = 0x30;
inline constexpr std::size_t kTrialLoadBytes = 0x4000;
inline constexpr const char* kTrialLoadName = "10380096.s19";

// The byte at offset (0 to kTrialLoadBytes - 1) of the application.
std::uint8_t TrialLoadByte(std::size_t offset);
// The whole file: a header record, S2 records of 32 data bytes from
// 0x308000 on, and the end record.
std::string TrialLoadFile();

} // namespace trucksim
