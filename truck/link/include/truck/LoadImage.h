// The in-memory files of the device loaders: the text load file that the
// readers take line by line, and the image file they append to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "truck/WholeFile.h"

// A growing byte file in memory. Writes go to the current position; the
// caller rewinds it before handing it to a loader. The reader that filled it
// seals it with the proof that its file was read to the end; a write after
// that takes the seal away.
class MemFile {
public:
    void Write(const void* data, std::size_t count);
    void Seal(const std::optional<WholeFile>& whole) { m_whole = whole; }
    const std::optional<WholeFile>& Whole() const { return m_whole; }
    std::size_t Read(void* data, std::size_t count);
    void SeekToBegin() { m_pos = 0; }
    void Clear()
    {
        m_data.clear();
        m_pos = 0;
        m_whole.reset();
    }
    std::size_t GetLength() const { return m_data.size(); }
    const std::vector<std::uint8_t>& Data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
    std::optional<WholeFile> m_whole;
};

// A text load file read one line per call, without its line end ("\n" or
// "\r\n"). GetLength is the file's length in bytes.
class LoadFile {
public:
    explicit LoadFile(std::string text) : m_text(std::move(text)) { }
    // Reads the whole file; false when it cannot be read, or when it is
    // longer than kMaxLength (TooLarge(); the reading stops there).
    static bool Open(const std::string& path, LoadFile& file);
    // The proof that Open read the file to its end (a plain text image's);
    // a record reader proves its own end by the end record.
    const std::optional<WholeFile>& Whole() const { return m_whole; }
    bool ReadString(std::string& line);
    std::uint64_t GetLength() const { return m_text.size(); }
    bool TooLarge() const { return m_tooLarge; }

    // No device takes an image larger than 64 MB from a load file (the
    // pallet devices' and the package entries' bound), and a text file
    // spells each byte of its image in two characters at least.
    static constexpr std::uint64_t kMaxLength = std::uint64_t{64} << 20;

private:
    std::string m_text;
    std::size_t m_pos = 0;
    bool m_tooLarge = false;
    std::optional<WholeFile> m_whole;
};
