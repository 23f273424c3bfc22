// The two stores of a message view: the chronological list of the last
// messages and the object list (one line per distinct frame, with its count
// and period). Both are filled on the channel threads and read as finished
// text lines on the GUI thread; every operation takes the store's own mutex.
#pragma once

#include "kvxwin.h"
#include "utils/StaticBuffer.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum message_dir_t : int32_t { MESSAGE_RECEIVED = 0, MESSAGE_SENT = 1 };

struct MessageBufferElement {
    KVX_MSG record{};
    message_dir_t direction = MESSAGE_RECEIVED;
    uint32_t number = 0;
    std::string symbolName;
    // Object store only: microseconds between the last two messages of the
    // object, 64 bits wide so that long periods do not wrap.
    uint64_t periodUs = 0;
};

class IMessageBufferModel {
public:
    virtual void clear() = 0;
    virtual IMessageBufferModel* clone() = 0;
    virtual int append(message_dir_t direction, const std::string& symbolName, const KVX_MSG* msg) = 0;
    virtual int getElement(int row, wxString& line) = 0;
    virtual int size() = 0;
    virtual ~IMessageBufferModel() = default;
    virtual void setDisplayDecimal(bool on) { displayDecimal = on; }
    virtual bool getDisplayDecimal() { return displayDecimal; }
    virtual void setDisplayRelativeTimestamps(bool on) { displayRelativeTimestamps = on; }
    virtual int getMaxStringLength();

protected:
    bool displayDecimal = false;
    bool displayRelativeTimestamps = false;
};

class ListMessageBufferModel : public IMessageBufferModel {
public:
    ListMessageBufferModel(int capacity, int firstNumber);
    ~ListMessageBufferModel() override;
    void clear() override;
    IMessageBufferModel* clone() override;
    int append(message_dir_t direction, const std::string& symbolName, const KVX_MSG* msg) override;
    int getElement(int row, wxString& line) override;
    int size() override;

private:
    std::mutex m_mutex;
    int capacity;
    int counter;
    tarnix::utils::StaticBuffer<MessageBufferElement> m_ring;
};

namespace msgbuffer {
// The objects of an object store by key: open addressing in a table of a
// power of two slots, at most half of them used; nothing is removed but all.
class ObjectIndex {
public:
    MessageBufferElement* find(uint64_t key) const;
    // The key is not in the index yet.
    void insert(uint64_t key, MessageBufferElement* element);
    void clear();

private:
    struct Slot {
        uint64_t key = 0;
        MessageBufferElement* element = nullptr; // null: a free slot
    };
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift); }
    std::vector<Slot> m_slots;
    size_t m_used = 0;
    int m_shift = 64;
};
} // namespace msgbuffer

class ObjectMessageBufferModel : public IMessageBufferModel {
public:
    ObjectMessageBufferModel() = default;
    ~ObjectMessageBufferModel() override;
    void clear() override;
    IMessageBufferModel* clone() override;
    int append(message_dir_t direction, const std::string& symbolName, const KVX_MSG* msg) override;
    int getElement(int row, wxString& line) override;
    int size() override;
    unsigned short getSettings();
    void setSettings(unsigned short settings);

    // The object key of a message under a settings word.
    static uint64_t makeHash(message_dir_t direction, const KVX_MSG* msg, unsigned short settings);

private:
    std::mutex m_mutex;
    unsigned short settings = 0xF800;
    std::map<uint64_t, std::unique_ptr<MessageBufferElement>> m_objects;
    // The objects by key for the appends: a full bus of distinct frames
    // makes the ordered map thousands of objects deep.
    msgbuffer::ObjectIndex m_index;
};

namespace msgbuffer {
// The frame types: standard and extended data and remote frames.
bool isFrame(unsigned type);
// The name column of a line: exactly `width` characters. A name of more than
// `width` bytes keeps its first width - 4 bytes and "... "; any other keeps
// its first width - 1 bytes and blanks. A cut never splits a UTF-8 character.
wxString nameColumn(const std::string& name, int width);
} // namespace msgbuffer
