// The in-memory files of the device loaders: the text load file that the
// readers take line by line, and the image file they append to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A growing byte file in memory. Writes go to the current position; the
// caller rewinds it before handing it to a loader.
class MemFile {
public:
    void Write(const void* data, std::size_t count);
    std::size_t Read(void* data, std::size_t count);
    void SeekToBegin() { m_pos = 0; }
    void Clear()
    {
        m_data.clear();
        m_pos = 0;
    }
    std::size_t GetLength() const { return m_data.size(); }
    const std::vector<std::uint8_t>& Data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// A text load file read one line per call, without its line end ("\n" or
// "\r\n"). GetLength is the file's length in bytes.
class LoadFile {
public:
    explicit LoadFile(std::string text) : m_text(std::move(text)) { }
    // Reads the whole file; false when it cannot be read.
    static bool Open(const std::string& path, LoadFile& file);
    bool ReadString(std::string& line);
    std::uint64_t GetLength() const { return m_text.size(); }

private:
    std::string m_text;
    std::size_t m_pos = 0;
};
