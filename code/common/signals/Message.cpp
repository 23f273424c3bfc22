/*
 * Holds the signal lists of one CAN message and passes frames, timeouts and settings on to them. A
 * plain message works through its first list; a multiplexed one reads a number from the frame and
 * picks the list with that mux value. Reading and writing that number both use bitPosition, the
 * mapping signals use for their own fields, so the two directions agree. The lists are shared
 * pointers, so callers may hold one longer than the message does.
 */
#include "signals/Message.h"

#include <cstdint>

#include "signals/Lookup.h"

namespace tarnix::signals {

using logging::Logger;
using serializer::Serializer;

// The log subject copies name before m_Name moves it away. This relies on m_Logger being declared
// before m_Name, because members are initialized in declaration order.
Message::Message(bool muxActive, std::string name, uint32_t identifier, uint8_t length, unsigned int repetitionPeriod,
                 bool generatable, uint8_t muxBit, uint8_t muxByte, uint8_t muxLen)
    : m_Logger("Message-" + name), m_Name(std::move(name)), m_MuxActive(muxActive), m_Identifier(identifier),
      m_Length(length), m_MuxBit(muxBit), m_MuxByte(muxByte), m_MuxLen(muxLen)
{
    // A multiplexed message starts without lists and makes no use of repetitionPeriod and
    // generatable; its lists come from newList or deserialize.
    if (!m_MuxActive)
        m_Lists.push_back(SignalList::Create("Default", 0, repetitionPeriod, generatable));
    m_Logger.logf(Logger::LL_DEBUG, "Constructor message %s\tId: %08X\t Len: %d\t Mux: %d\tGenerate: %d\n",
                  m_Name.c_str(), m_Identifier, m_Length, m_MuxActive, m_GenerateMode);
}

Message::~Message() { removeAllLists(); }

boost::shared_ptr<Message> Message::Create(std::string name, uint32_t identifier, uint8_t length,
                                           unsigned int repetitionPeriod, bool generatable)
{
    return boost::shared_ptr<Message>(
        new Message(false, std::move(name), identifier, length, repetitionPeriod, generatable, 0, 1, 1));
}

boost::shared_ptr<Message> Message::CreateMuxed(std::string name, uint32_t identifier, uint8_t length, uint8_t muxBit,
                                                uint8_t muxByte, uint8_t muxLen)
{
    return boost::shared_ptr<Message>(
        new Message(true, std::move(name), identifier, length, 0, false, muxBit, muxByte, muxLen));
}

const serializer::NameTable& Message::modeWords()
{
    static const serializer::NameTable t = {{"Generate nothing", 0}, {"User defined", 1}, {"Generate all", 2}};
    return t;
}

// Neither the name nor the mux value is checked for duplicates. Lookups by name and the dispatch
// in input take the first match, so a later list with the same key is shadowed.
boost::shared_ptr<SignalList> Message::newList(std::string name, unsigned int muxValue, unsigned int repetitionPeriod,
                                               bool generatable)
{
    m_Logger.logf(Logger::LL_DEBUG, "New signalList %s (value=0x%08X)\trepetitions: %d\t generate: %d!\n", name.c_str(),
                  muxValue, repetitionPeriod, generatable);
    auto list = SignalList::Create(std::move(name), muxValue, repetitionPeriod, generatable);
    m_Lists.push_back(list);
    return list;
}

bool Message::removeList(const std::string& name)
{
    const int at = getListPositionByName(name);
    if (at < 0)
        return false;
    // Drops just the message's pointer. Unlike removeAllLists, it leaves the signals in the list
    // for whoever still holds it.
    m_Lists.erase(m_Lists.begin() + at);
    return true;
}

void Message::removeAllLists()
{
    // Emptied before the pointers go, so that a list still held elsewhere loses its signals too.
    for (const auto& list : m_Lists)
        list->removeAllSignals();
    m_Lists.clear();
}

bool Message::getListByName(const std::string& name, boost::shared_ptr<SignalList>* out) const
{
    // A name that is not found gives position -1, which at refuses, leaving out untouched.
    return lookup::at(m_Lists, lookup::positionByName(m_Lists, name), out);
}

int Message::getListPositionByName(const std::string& name) const { return lookup::positionByName(m_Lists, name); }

int Message::getListPosition(const boost::shared_ptr<SignalList>& list) const
{
    return lookup::positionOf(m_Lists, list);
}

bool Message::getListByCount(unsigned int index, boost::shared_ptr<SignalList>* out) const
{
    return index <= INT32_MAX && lookup::at(m_Lists, static_cast<int>(index), out);
}

bool Message::getListBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<SignalList>* out) const
{
    for (const auto& list : m_Lists)
        if (list->getSignalPosition(signal) >= 0) {
            *out = list;
            return true;
        }
    return false;
}

bool Message::getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out) const
{
    if (m_Lists.empty())
        return false;
    // The first colon splits the name: "A:b:c" looks for signal "b:c" in list "A". Without a colon
    // the first list is searched, in a multiplexed message too.
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return m_Lists.front()->getSignalByName(name, out);
    boost::shared_ptr<SignalList> list;
    return getListByName(name.substr(0, colon), &list) && list->getSignalByName(name.substr(colon + 1), out);
}

// For a multiplexed message out ends up empty; its signals have to be fetched list by list.
void Message::getSignals(std::vector<boost::shared_ptr<Signal>>* out) const
{
    out->clear();
    if (!m_MuxActive && !m_Lists.empty())
        m_Lists.front()->getSignals(out);
}

// m_MuxByte counts from 1 and m_MuxBit from 0. The start byte must lie within the data: byte 3 in
// a message of length 2 is invalid.
bool Message::isMuxValid() const
{
    return m_MuxActive && m_MuxBit <= 7 && m_MuxByte >= 1 && m_MuxByte <= 8 && m_MuxLen >= 1 && m_MuxLen <= 32 &&
           m_Length >= m_MuxByte;
}

unsigned int Message::getRepetitionPeriod() const
{
    return !m_MuxActive && !m_Lists.empty() ? m_Lists.front()->getRepetitionPeriod() : 0;
}

void Message::setRepetitionPeriod(unsigned long period)
{
    if (!m_MuxActive && !m_Lists.empty())
        m_Lists.front()->setRepetitionPeriod(static_cast<unsigned int>(period));
}

void Message::setGeneratable(bool generatable)
{
    if (!m_MuxActive && !m_Lists.empty())
        m_Lists.front()->setGeneratable(generatable);
}

bool Message::isGeneratable() const
{
    // A plain message follows its list's flag and ignores m_GenerateMode. With
    // GENERATE_USER_DEFINED a multiplexed one needs at least one generatable list, while
    // GENERATE_ALL does not look at the lists.
    if (!m_MuxActive)
        return !m_Lists.empty() && m_Lists.front()->isGeneratable();
    switch (m_GenerateMode) {
    case GENERATE_USER_DEFINED:
        for (const auto& list : m_Lists)
            if (list->isGeneratable())
                return true;
        return false;
    case GENERATE_ALL: return true;
    default: return false;
    }
}

void Message::input(const KVX_CAN_MSG& frame)
{
    // Both must match, so a frame with this identifier but another length is dropped here.
    if (frame.id != m_Identifier || frame.length != m_Length)
        return;
    if (!m_MuxActive) {
        if (!m_Lists.empty())
            m_Lists.front()->input(frame);
        return;
    }
    // Bounds the shift by i below to 0 to 31, which a 32-bit value allows.
    if (m_MuxLen < 1 || m_MuxLen > 32)
        return;
    uint32_t mux = 0;
    // Collects the field from its lowest bit up; bits outside the eight data bytes count as 0.
    // With byte 2, bit 4 and length 4, a second data byte of 0x50 gives mux value 5.
    for (int i = 0; i < m_MuxLen; ++i) {
        int byte, bit;
        if (bitPosition(false, m_MuxByte, m_MuxBit, m_MuxLen, i, &byte, &bit) && (frame.msg[byte] >> bit & 1))
            mux |= uint32_t(1) << i;
    }
    // The first list with this value takes the frame and ends the search; a value that no list has
    // is dropped silently.
    for (const auto& list : m_Lists)
        if (list->getMuxValue() == mux) {
            list->input(frame);
            return;
        }
}

void Message::toCanMsg(KVX_CAN_MSG& frame, unsigned int muxValue)
{
    frame.id = m_Identifier;
    frame.length = m_Length;
    // A plain message leaves the data bytes alone.
    if (!m_MuxActive || m_MuxLen < 1 || m_MuxLen > 32)
        return;
    // Written with the layout it is read with, so that a field crossing a
    // byte boundary reads back as written.
    for (int i = 0; i < m_MuxLen; ++i) {
        int byte, bit;
        if (!bitPosition(false, m_MuxByte, m_MuxBit, m_MuxLen, i, &byte, &bit))
            continue;
        // Bits are cleared as well as set, so old content of the field does not matter and
        // neighbouring bits survive. Bits of muxValue beyond the field are lost: 0x15 in a 4-bit
        // field is written as 5.
        if (muxValue >> i & 1)
            frame.msg[byte] |= static_cast<uint8_t>(1u << bit);
        else
            frame.msg[byte] &= static_cast<uint8_t>(~(1u << bit));
    }
}

void Message::checkTimeout()
{
    for (const auto& list : m_Lists)
        list->checkTimeout();
}

// Compares the message's own settings. The lists of multiplexed messages are not compared, and of
// a plain message's list just the generate flag and the period count, not its signals.
bool Message::equal(const Message& o) const
{
    if (m_Name != o.m_Name || m_TriggerManual != o.m_TriggerManual || m_Identifier != o.m_Identifier ||
        m_Length != o.m_Length || m_MuxActive != o.m_MuxActive)
        return false;
    if (m_MuxActive)
        return m_MuxBit == o.m_MuxBit && m_MuxByte == o.m_MuxByte && m_MuxLen == o.m_MuxLen &&
               m_GenerateMode == o.m_GenerateMode;
    if (m_Lists.empty() || o.m_Lists.empty())
        return m_Lists.empty() == o.m_Lists.empty();
    return m_Lists.front()->isGeneratable() == o.m_Lists.front()->isGeneratable() &&
           m_Lists.front()->getRepetitionPeriod() == o.m_Lists.front()->getRepetitionPeriod();
}

void Message::serialize(std::string path, Serializer& s)
{
    // An identifier with bit 31 set is stored as a negative number; the cast back in deserialize
    // restores the same bits.
    s.store(path + ".id", static_cast<int>(m_Identifier));
    s.store(path + ".length", static_cast<int>(m_Length));
    s.store(path + ".name", m_Name);
    s.store(path + ".mux_active", m_MuxActive);
    if (m_MuxActive) {
        s.store(path + ".mux_bit", static_cast<int>(m_MuxBit));
        s.store(path + ".mux_byte", static_cast<int>(m_MuxByte));
        s.store(path + ".mux_len", static_cast<int>(m_MuxLen));
        s.store(path + ".generat_mode", static_cast<int>(m_GenerateMode), &modeWords());
        for (size_t i = 0; i < m_Lists.size(); ++i)
            s.store(path + ".signalList[" + std::to_string(i) + "]", *m_Lists[i]);
    } else if (!m_Lists.empty()) {
        // The single list is stored under the message's own path, without a signalList level, and
        // deserialize reads it from there.
        s.store(path, *m_Lists.front());
    }
}

void Message::deserialize(std::string path, Serializer& s)
{
    int v;
    s.restore(path + ".id", &v, 0);
    m_Identifier = static_cast<uint32_t>(v);
    s.restore(path + ".length", &v, 0);
    m_Length = static_cast<uint8_t>(v);
    s.restore(path + ".name", &m_Name, "not_found");
    s.restore(path + ".mux_active", &m_MuxActive, false);
    // The fallbacks 8, 9 and 0 lie outside the ranges of isMuxValid, so a multiplexed message
    // stored without its field settings reads back as invalid.
    s.restore(path + ".mux_bit", &m_MuxBit, 8);
    s.restore(path + ".mux_byte", &m_MuxByte, 9);
    s.restore(path + ".mux_len", &m_MuxLen, 0);
    s.restore(path + ".generat_mode", &v, GENERATE_USER_DEFINED, &modeWords());
    m_GenerateMode = static_cast<generate_mode_t>(v);
    // The name may have changed, so the log subject is renewed before the next line is logged.
    m_Logger.setSubject("Message-" + m_Name);
    m_Logger.logf(Logger::LL_DEBUG, "Deserialize message %s\tId: %08X\t Len: %d\t Mux: %d\tGenerate: %d\n",
                  m_Name.c_str(), m_Identifier, m_Length, m_MuxActive, m_GenerateMode);
    // The stored lists replace the present ones rather than adding to them.
    removeAllLists();
    if (m_MuxActive) {
        // Lists are appended by rising index, which keeps their stored order and so their
        // positions.
        const unsigned int n = s.count(path + ".signalList");
        for (unsigned int i = 0; i < n; ++i) {
            auto list = SignalList::Create("empty", 0, 0, false);
            s.restore(path + ".signalList[" + std::to_string(i) + "]", *list);
            m_Lists.push_back(list);
        }
    } else {
        // A plain message ends up with exactly one list, even if it had none when stored.
        auto list = SignalList::Create("empty", 0, 0, false);
        s.restore(path, *list);
        m_Lists.push_back(list);
    }
}

} // namespace tarnix::signals
