/*
 * Keeps bus messages for a view and turns a stored one into a line of text on request. The list
 * store holds the latest messages in a ring and numbers them; the object store holds one entry per
 * key made of chosen message fields, with a count and the time since the previous message. Both
 * copy a message in append() and format it in getElement(), which share the helpers at the top for
 * the common part of a line. A store's mutex guards its entries, so a view may read while messages
 * arrive. As the content can change between size() and getElement(), a row that is gone gives 0.
 */
#include "suite/views/MessageBufferModel.h"

#include "suite/kit/Text.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Valid for frame types; the payload of a bus error or overrun has another layout.
const KVX_CAN_MSG* frameOf(const KVX_MSG& record) { return reinterpret_cast<const KVX_CAN_MSG*>(record.payload); }

// Header and the meaningful payload bytes; the length byte comes from the
// interface and is bounded by the payload.
void copyRecord(KVX_MSG& to, const KVX_MSG& from)
{
    // Bytes behind the copied part keep what the target held before, which matters as entries are
    // written to again and again.
    size_t bytes = KVX_MSG_HEADER + std::min<size_t>(from.length, KVX_PAYLOAD_SIZE);
    std::memcpy(&to, &from, bytes);
}

const char* typeText(unsigned type)
{
    switch (type) {
    case KVX_MT_STD_DATA: return "SD";
    case KVX_MT_EXT_DATA: return "XD";
    case KVX_MT_STD_RTR: return "SR";
    case KVX_MT_BUS_ERROR: return "BE";
    case KVX_MT_OVERRUN: return "OR";
    case KVX_MT_EXT_RTR: return "XR";
    default: return "";
    }
}

// A line's text up to a name or record column, built narrow (all of it is
// ASCII) and made wide once: the toolkit's wide Format per field was most of
// a line's cost, and the view formats every line it shows on each repaint.
class Narrow {
public:
    void put(const char* text)
    {
        // What does not fit is dropped without notice, and no terminator is written; m_used alone
        // says how much is valid.
        while (*text && m_used < sizeof m_text)
            m_text[m_used++] = *text++;
    }
    void put(char c)
    {
        if (m_used < sizeof m_text)
            m_text[m_used++] = c;
    }
    // printf's %d, %<width>d (blanks before), %-<width>d (blanks after) and
    // %0<width>u.
    void decimal(long long value, int width = 0, char pad = ' ', bool left = false)
    {
        char digits[24];
        int n = 0;
        // Subtracting from unsigned 0 gives the magnitude also for the lowest 64-bit value, which
        // cannot be negated as a signed number.
        unsigned long long u =
            value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        // The digits come out last one first and are put in reverse below. Testing at the end
        // gives 0 its one digit.
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        // The sign is stored next to the digits, so padding with '0' suits values that are not
        // negative.
        if (value < 0)
            digits[n++] = '-';
        // Negative when the number is wider than the column; the loops then do nothing and the
        // number is written in full. 7 with width 3 gets two blanks.
        const int blanks = width - n;
        if (!left)
            for (int i = 0; i < blanks; ++i)
                put(pad);
        while (n > 0)
            put(digits[--n]);
        if (left)
            for (int i = 0; i < blanks; ++i)
                put(' ');
    }
    // printf's %0<digits>X of a value of at most that many digits.
    void hex(unsigned value, int digits)
    {
        static const char kHex[] = "0123456789ABCDEF";
        // Takes four bits at a time from the top: 0x1A with 8 digits becomes 0000001A.
        for (int i = digits - 1; i >= 0; --i)
            put(kHex[(value >> (4 * i)) & 0xF]);
    }
    // Appends what was built to the line and starts again.
    void moveTo(wxString& line)
    {
        if (m_used > 0)
            line.append(wxString::FromAscii(m_text, m_used));
        m_used = 0;
    }

private:
    char m_text[160];
    size_t m_used = 0;
};

// Type, direction, and for frames the name or identifier, length and data.
void appendBody(Narrow& text, wxString& line, const MessageBufferElement& e, bool decimal, const char* time)
{
    text.put(typeText(e.record.type));
    text.put(e.direction == MESSAGE_SENT ? " Tx " : " Rx ");
    text.put(time);
    // Bus errors and overruns end here; the list store adds their own text afterwards.
    if (!msgbuffer::isFrame(e.record.type))
        return;
    const KVX_CAN_MSG* frame = frameOf(e.record);
    if (!e.symbolName.empty()) {
        // What was built so far must reach the line first, because the name is appended to the
        // line directly and may hold characters beyond ASCII.
        text.moveTo(line);
        // As wide as the identifier it replaces, so the columns behind it line up: "Id: ", nine
        // digits and ", " make 15, with eight digits 14.
        line << msgbuffer::nameColumn(e.symbolName, decimal ? 15 : 14);
    } else if (decimal) {
        text.put("Id: ");
        text.decimal(frame->id, 9, '0');
        text.put(", ");
    } else {
        text.put("Id: ");
        text.hex(frame->id, 8);
        text.put(", ");
    }
    text.put("Length: ");
    text.decimal(frame->length);
    text.put(", ");
    if (e.record.type == KVX_MT_STD_DATA || e.record.type == KVX_MT_EXT_DATA) {
        text.put("Data:");
        // The length of a frame may be above 8, but it has no more than 8 data bytes to show.
        int bytes = std::min<int>(frame->length, 8);
        for (int i = 0; i < bytes; ++i) {
            text.put(' ');
            if (decimal)
                text.decimal(frame->msg[i], 3, ' ', true);
            else
                text.hex(frame->msg[i], 2);
        }
    }
}

void appendBusError(wxString& line, const KVX_MSG& r)
{
    if (r.payload[0] != 1)
        return;
    // The two top bits of the byte choose the kind and bit 0x20 the direction: 0xA0 gives index 2,
    // "Stuff error, ", and "In,".
    static const char* const kinds[] = {"Bit error, ", "Form error, ", "Stuff error, ", "Other error, "};
    line << "Errorframe: " << kinds[(r.payload[2] >> 6) & 3] << ((r.payload[2] & 0x20) ? "In," : "Out,")
         << wxString::Format(" Errors Rx %d", r.payload[3]) << wxString::Format(" Tx %d", r.payload[4]);
}

void appendOverrun(wxString& line, const KVX_MSG& r, bool decimal)
{
    line << wxString::Format(decimal ? "OVERRUN: Event 0x%02d (" : "OVERRUN: Event 0x%02X (", r.payload[0]);
    if (r.payload[0] & 0x01)
        line << "CAN";
    if (r.payload[1] & 0x80)
        line << ", HARDWARE";
    if (r.payload[0] & 0x02)
        line << ", CANSTATE";
    if (r.payload[0] & 0x04)
        line << ", BUSERROR";
    line << wxString::Format(") Count: %d", r.payload[1]);
}

// Bytes of the longest prefix of `name` that is at most `limit` bytes and
// ends on a character boundary (a byte that does not continue a UTF-8
// sequence).
size_t cutAt(const std::string& name, size_t limit)
{
    if (name.size() <= limit)
        return name.size();
    size_t cut = limit;
    // name[cut] is the first byte left out. If it continues a character, the cut lies inside that
    // character and moves back: the bytes 61 C3 A9 with limit 2 are cut to 1.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

namespace msgbuffer {

bool isFrame(unsigned type)
{
    return type == KVX_MT_STD_DATA || type == KVX_MT_STD_RTR || type == KVX_MT_EXT_DATA || type == KVX_MT_EXT_RTR;
}

wxString nameColumn(const std::string& name, int width)
{
    bool tooLong = name.size() > static_cast<size_t>(width);
    // Leaves room for "..." and one blank: a 20-byte ASCII name in width 14 keeps 10 bytes, and 10
    // + 3 + 1 = 14.
    size_t keep = cutAt(name, tooLong ? width - 4 : width - 1);
    wxString column = fromNarrow(name.substr(0, keep));
    if (tooLong)
        column << "...";
    // Blanks up to the column's width in characters, the one after "..."
    // included; a name cut inside a character is shorter by what was cut.
    column.Pad(std::max<int>(1, width - static_cast<int>(column.length())));
    return column;
}

MessageBufferElement* ObjectIndex::find(uint64_t key) const
{
    // Has to come first: with no slots the mask would wrap to the largest size_t and there would
    // be no slot to look at.
    if (m_slots.empty())
        return nullptr;
    const size_t mask = m_slots.size() - 1;
    // Goes on from slot to slot, wrapping at the end, until it meets the key or an empty slot.
    // insert() keeps at least half of the slots empty, so the loop ends.
    for (size_t i = home(key);; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        // An empty slot has a null element, so one return serves both the hit and the miss.
        if (!slot.element || slot.key == key)
            return slot.element;
    }
}

// Does not look for the key, so the caller must have found it missing, as append() does. The index
// keeps plain pointers and does not own the elements.
void ObjectIndex::insert(uint64_t key, MessageBufferElement* element)
{
    // Grows before more than half would be in use: 64 slots take 32 entries, and the 33rd, with 66
    // > 64, doubles the table.
    if (2 * (m_used + 1) > m_slots.size()) {
        std::vector<Slot> old;
        old.swap(m_slots);
        // Starting at 64 and doubling keeps the size a power of two, which the mask needs. For 64
        // slots the shift is 64 - 6 = 58, leaving six bits for the position.
        const size_t size = std::max<size_t>(64, 2 * old.size());
        m_slots.resize(size);
        m_shift = 64 - std::countr_zero(size);
        // The entries are inserted anew, as their positions depend on the size, and are counted
        // again on the way. The doubled table has room for them, so these calls do not grow it
        // further.
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.element)
                insert(slot.key, slot.element);
    }
    const size_t mask = m_slots.size() - 1;
    size_t i = home(key);
    while (m_slots[i].element)
        i = (i + 1) & mask;
    m_slots[i] = Slot{key, element};
    ++m_used;
}

void ObjectIndex::clear()
{
    m_slots.clear();
    m_used = 0;
    m_shift = 64;
}

} // namespace msgbuffer

int IMessageBufferModel::getMaxStringLength()
{
    // The extra 15 or 14 characters equal the widths that appendBody() gives the name column in
    // the two formats.
    if (displayDecimal)
        return wxString("#00000000 XD Tx 0000.000000 Id: 536870911, Length: 08, Data: 255 255 255 255 "
                        "255 255 255 255")
                   .length() +
               15;
    return wxString("#00000000 XD Tx 0000.000000 Id: 1FFFFFFF, Length: 08, Data: FF FF FF FF FF FF FF FF").length() +
           14;
}

// ---------------------------------------------------------------- list store

ListMessageBufferModel::ListMessageBufferModel(int capacity, int firstNumber)
    : capacity(std::max(capacity, 1)), counter(firstNumber), m_ring(std::max(capacity, 1))
{ }

ListMessageBufferModel::~ListMessageBufferModel() { clear(); }

void ListMessageBufferModel::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ring.clear();
    // Numbering starts again at 1, also for a store that was created with another first number.
    counter = 0;
}

IMessageBufferModel* ListMessageBufferModel::clone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy starts counting just before the oldest entry, so the messages keep their numbers:
    // with a counter of 150 and 100 entries it starts at 50, and the first copy becomes 51. The
    // caller owns the copy.
    auto* copy = new ListMessageBufferModel(capacity, counter - static_cast<int>(m_ring.slots()));
    for (uint32_t i = 0; i < m_ring.slots(); ++i) {
        const MessageBufferElement* e = m_ring.at(i);
        copy->append(e->direction, e->symbolName, &e->record);
    }
    copy->displayDecimal = displayDecimal;
    copy->displayRelativeTimestamps = displayRelativeTimestamps;
    return copy;
}

int ListMessageBufferModel::append(message_dir_t direction, const std::string& symbolName, const KVX_MSG* msg)
{
    switch (msg->type) {
    case KVX_MT_STD_DATA:
    case KVX_MT_STD_RTR:
    case KVX_MT_EXT_DATA:
    case KVX_MT_EXT_RTR:
    case KVX_MT_OVERRUN:
    case KVX_MT_BUS_ERROR: break;
    // A type the list does not show is ignored and still reported as 1; 0 means that no slot could
    // be had.
    default: return 1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Room is made before the claim, so a full ring gives up an entry instead of refusing the new
    // message.
    if (m_ring.isFull())
        m_ring.freeSlot();
    MessageBufferElement* slot = m_ring.claimSlot();
    if (!slot)
        return 0;
    copyRecord(slot->record, *msg);
    slot->direction = direction;
    slot->number = static_cast<uint32_t>(++counter);
    slot->symbolName = symbolName;
    return 1;
}

int ListMessageBufferModel::getElement(int row, wxString& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller's line is left as it was when the row does not exist.
    if (row < 0 || static_cast<uint32_t>(row) >= m_ring.slots())
        return 0;
    const MessageBufferElement& e = *m_ring.at(static_cast<uint32_t>(row));
    line.clear();
    Narrow text;
    text.put('#');
    text.decimal(static_cast<int>(e.number));
    text.put(' ');
    char time[48];
    // Seconds with six decimals: 5 s and 250000000 ns give "5.250000 ".
    std::snprintf(time, sizeof time, "%f ", e.record.ts_sec + e.record.ts_nsec / 1000000000.0);
    appendBody(text, line, e, displayDecimal, time);
    // Must come before the bus error or overrun text, which is appended to the line directly.
    text.moveTo(line);
    if (e.record.type == KVX_MT_BUS_ERROR)
        appendBusError(line, e.record);
    else if (e.record.type == KVX_MT_OVERRUN)
        appendOverrun(line, e.record, displayDecimal);
    return 1;
}

int ListMessageBufferModel::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_ring.slots());
}

// -------------------------------------------------------------- object store

uint64_t ObjectMessageBufferModel::makeHash(message_dir_t direction, const KVX_MSG* msg, unsigned short settings)
{
    // Packs the fields selected by the settings into separate bits of the key. Messages that
    // differ just in fields not selected get the same key and so share one entry.
    const KVX_CAN_MSG* frame = reinterpret_cast<const KVX_CAN_MSG*>(msg->payload);
    uint64_t key = 0;
    if (settings & 0x8000)
        key |= (static_cast<uint64_t>(direction) & 1) << 63;
    // A 29-bit identifier fills bits 34 to 62 and stays clear of the direction in bit 63.
    if (settings & 0x4000)
        key |= (static_cast<uint64_t>(frame->id) & 0x3FFFFFFF) << 34;
    if (settings & 0x2000)
        key |= static_cast<uint64_t>(frame->length) << 30;
    if ((settings & 0x1000) && (msg->type == KVX_MT_EXT_DATA || msg->type == KVX_MT_EXT_RTR))
        key |= uint64_t(1) << 29;
    if ((settings & 0x0800) && (msg->type == KVX_MT_STD_RTR || msg->type == KVX_MT_EXT_RTR))
        key |= uint64_t(1) << 28;
    // Room for three data bytes, at bits 20, 12 and 4; a fourth selected one is left out. With
    // bits 0x0008 and 0x0020 set, byte 0 goes to 20 and byte 2 to 12.
    int shift = 20;
    for (int i = 0; i < 8 && shift >= 4; ++i) {
        if (settings & (0x0008 << i)) {
            key |= static_cast<uint64_t>(frame->msg[i]) << shift;
            shift -= 8;
        }
    }
    return key;
}

ObjectMessageBufferModel::~ObjectMessageBufferModel() { clear(); }

void ObjectMessageBufferModel::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index points to elements that m_objects owns, so it is emptied before they are freed.
    m_index.clear();
    m_objects.clear();
}

unsigned short ObjectMessageBufferModel::getSettings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return settings;
}

void ObjectMessageBufferModel::setSettings(unsigned short value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect for keys made from now on; entries already held stay under their old ones.
    settings = value;
}

IMessageBufferModel* ObjectMessageBufferModel::clone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* copy = new ObjectMessageBufferModel();
    copy->settings = settings;
    for (const auto& [key, e] : m_objects) {
        copy->append(e->direction, e->symbolName, &e->record);
        // Locked after append() has returned, since append() locks the same mutex, which cannot be
        // taken twice by one thread.
        std::lock_guard<std::mutex> copyLock(copy->m_mutex);
        // append() has counted the entry as one message; the original count replaces that. The key
        // is made with the settings the copy uses, so it finds the entry just added.
        copy->m_objects[makeHash(e->direction, &e->record, settings)]->number = e->number;
    }
    copy->displayDecimal = displayDecimal;
    copy->displayRelativeTimestamps = displayRelativeTimestamps;
    return copy;
}

int ObjectMessageBufferModel::append(message_dir_t direction, const std::string& symbolName, const KVX_MSG* msg)
{
    if (!msgbuffer::isFrame(msg->type))
        return 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t key = makeHash(direction, msg, settings);
    MessageBufferElement* indexed = m_index.find(key);
    if (!indexed) {
        auto made = std::make_unique<MessageBufferElement>();
        // A new entry takes the time of its own message, so the period worked out below is 0 for
        // the first one.
        made->record.ts_sec = msg->ts_sec;
        made->record.ts_nsec = msg->ts_nsec;
        indexed = made.get();
        // The pointer stays valid when the owner moves into m_objects, because the element itself
        // does not move.
        m_index.insert(key, indexed);
        m_objects[key] = std::move(made);
    }
    MessageBufferElement& e = *indexed;
    // Signed 64-bit microseconds: no wrap for long periods; a message stamped
    // before the previous one gives 0.
    int64_t period = (static_cast<int64_t>(msg->ts_sec) - e.record.ts_sec) * 1000000 + msg->ts_nsec / 1000 -
                     static_cast<int64_t>(e.record.ts_nsec / 1000);
    // From 10 s 999000000 ns to 11 s 1000000 ns: 1000000 + 1000 - 999000 = 2000 microseconds.
    e.periodUs = period > 0 ? static_cast<uint64_t>(period) : 0;
    // Must follow the period, as it overwrites the time of the previous message.
    copyRecord(e.record, *msg);
    e.direction = direction;
    // Here the number counts the messages of this entry; in the list store it is a running number.
    ++e.number;
    e.symbolName = symbolName;
    return 1;
}

int ObjectMessageBufferModel::getElement(int row, wxString& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (row < 0 || static_cast<size_t>(row) >= m_objects.size())
        return 0;
    auto it = m_objects.begin();
    // The entries are found by key, not by row, so the row is reached by stepping from the first.
    std::advance(it, row);
    const MessageBufferElement& e = *it->second;
    line.clear();
    Narrow text;
    text.put('#');
    text.decimal(static_cast<int>(e.number), 8, ' ', true);
    text.put(' ');
    char time[48];
    // The time column shows the period, not the time of the message: 2500 microseconds become "
    // 0.002500 ".
    std::snprintf(time, sizeof time, "%4llu.%06u ", static_cast<unsigned long long>(e.periodUs / 1000000),
                  static_cast<unsigned>(e.periodUs % 1000000));
    appendBody(text, line, e, displayDecimal, time);
    text.moveTo(line);
    return 1;
}

int ObjectMessageBufferModel::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_objects.size());
}
