// Software packages for the tests, made by the real tools: the configuration's
// CRC line by python3 (zlib.crc32 over the compact, key-sorted JSON dump),
// the archive by zip, S-record and Intel-hex images by srec_cat.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace flashtest {

inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTools() { return Run("command -v zip python3 srec_cat >/dev/null 2>&1"); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The CRC line of a configuration: python3's CRC-32 of the compact dump of
// crcOf (by default the body itself), as upper-case hex, then CR LF.
inline std::string CrcLine(const std::string& dir, const std::string& crcOf) {
  WriteFile(dir + "/crc_in.json", crcOf);
  const std::string out = dir + "/crc_out.txt";
  Run("python3 -c \"import json,zlib,sys; o=json.load(open(sys.argv[1],encoding='utf-8')); "
      "print('%X' % "
      "zlib.crc32(json.dumps(o,separators=(',',':'),sort_keys=True,ensure_ascii=False).encode()),end='')\" " +
      dir + "/crc_in.json > " + out);
  return ReadFile(out) + "\r\n";
}

// A package at dir/name: the configuration entry (CRC line + body) and the
// image files given (copied from their paths under their own names).
inline std::string MakePackage(const std::string& dir, const std::string& name, const std::string& config,
                               const std::vector<std::string>& images) {
  const std::string work = dir + "/pkg_" + name;
  std::filesystem::create_directories(work);
  WriteFile(work + "/config.json", config);
  std::string files = " config.json";
  for (const auto& image : images) {
    std::filesystem::copy_file(image, work + "/" + std::filesystem::path(image).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
    files += " " + std::filesystem::path(image).filename().string();
  }
  const std::string package = dir + "/" + name;
  std::filesystem::remove(package);
  Run("cd " + work + " && zip -q " + package + files);
  return package;
}

// A binary of n pseudo-random bytes and its S37 (S3 records) and Intel-hex forms.
inline std::string MakeBinary(const std::string& path, std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  WriteFile(path, bytes);
  return bytes;
}

// An S-record file ends with its termination record (srec_cat writes one
// only for a start address).
inline bool SrecCat(const std::string& bin, const std::string& out, const std::string& format) {
  const bool motorola = format.find("-Motorola") != std::string::npos;
  return Run("srec_cat " + bin + " -binary" + (motorola ? " -execution-start-address=0" : "") + " -o " + out + " " +
             format + " >/dev/null 2>&1");
}

// srec_cat's own binary of a load file.
inline std::string SrecBinary(const std::string& file, const std::string& format, const std::string& dir) {
  const std::string out = dir + "/srec_binary.bin";
  Run("srec_cat " + file + " " + format + " -o " + out + " -binary >/dev/null 2>&1");
  return ReadFile(out);
}

}  // namespace flashtest
