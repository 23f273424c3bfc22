// The proof that a load file was read to its proper end, which every image
// a loader sends must carry (DeviceImage::Check). Only the file's own
// evidence makes one: the end record of a record file, whole fixed-size
// records, an archive entry read to its stated size with its CRC holding, or
// a file read to its last byte by the one bounded reader of user-named files
// (ReadUserFile). A file cut where a line ends, a record file without its end
// record, or a read stopped at its limit gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FileRead;

class WholeFile {
private:
    WholeFile() = default;
    friend struct LoadEnd;
    friend FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::string& bytes);
    friend FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes);
    FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes);
};

struct LoadEnd {
    enum class Format { kSRecord, kIntelHex };
    // line (its line end removed) is the end record of its format, well
    // formed and with its checksum right: S7, S8 or S9, or an Intel-hex
    // record of type 01 without data.
    static std::optional<WholeFile> EndRecord(const std::string& line, Format format);
    // bytes are whole records of recordSize bytes (no part of one left over).
    static std::optional<WholeFile> WholeRecords(std::uint64_t bytes, std::uint64_t recordSize);
    // An archive entry that gave the size its directory states, and whose
    // CRC held when it was closed.
    static std::optional<WholeFile> ArchiveEntry(std::int64_t read, std::uint64_t stated, bool crcHeld);
    // Two proofs together: an image made of two files or entries.
    static std::optional<WholeFile> Both(const std::optional<WholeFile>& a, const std::optional<WholeFile>& b);
};

// The one reader of the files a user names: the whole file into bytes, at
// most limit bytes (the limit stated by each caller, its device's or file
// kind's bound). A larger file is not read past its limit (kTooLarge, the
// bytes cleared), so memory stays bounded by the limit.
struct FileRead {
    enum class Fault { kNone, kOpen, kTooLarge, kRead };
    Fault fault = Fault::kOpen;
    std::optional<WholeFile> whole; // set exactly when fault is kNone
    explicit operator bool() const { return fault == Fault::kNone; }
    // "Unable to open file", "... is larger than ..." for a refused read.
    std::string Text(const std::string& path) const;
};
FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::string& bytes);
FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes);
