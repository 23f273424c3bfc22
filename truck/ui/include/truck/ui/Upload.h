// CUpload: the operations that move a software image between a library file
// and a device behind the vehicle-manager link: three that load a file into
// the device and three that read ("upload") the device's software into a
// library file. Each reports its own failures and returns false after them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The serial page-select address of a link-type-1 vehicle manager (0xB040
// or 0xB060), set by the truck setup.
extern std::uint16_t g_VmPageRegister;

class CUpload {
 public:
  virtual ~CUpload() = default;

  // Run by the loads once the file is read and its image checked, right
  // before the first change on the controller (a module switched into its
  // program mode); a refused file never runs it.
  std::function<void()> beforeChange;

  bool ProgramVmFile(const std::string& path, const std::string& version);
  bool LoadVmFile(const std::string& path, const std::string& version);
  bool EraseAndLoadVmFile(const std::string& path, const std::string& version);

  // The folder is joined directly with the file name (the caller gives the separator).
  bool UploadSoftware(const std::string& version, const std::string& folder, const std::string& fileName);
  bool UploadSoftwareUsb(const std::string& version, const std::string& folder, const std::string& fileName);
  bool UploadModuleSoftware(const std::string& path);
};
