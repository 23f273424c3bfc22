#pragma once
// One frame layout of the signal database, identified by CAN identifier and
// data length; a plain message has one list "Default", a multiplexed one any
// number, told apart by the multiplexer field of the frame.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/SignalList.h"

namespace tarnix::signals {

// The values are those paired with words in modeWords, so both must change together. The mode
// matters for multiplexed messages; isGeneratable does not consult it for plain ones.
enum generate_mode_t : int { GENERATE_NOTHING = 0, GENERATE_USER_DEFINED = 1, GENERATE_ALL = 2 };

class Message : public serializer::ISerializable {
public:
    Message(bool muxActive, std::string name, uint32_t identifier, uint8_t length, unsigned int repetitionPeriod,
            bool generatable, uint8_t muxBit, uint8_t muxByte, uint8_t muxLen);
    virtual ~Message();
    static boost::shared_ptr<Message> Create(std::string name, uint32_t identifier, uint8_t length,
                                             unsigned int repetitionPeriod, bool generatable);
    static boost::shared_ptr<Message> CreateMuxed(std::string name, uint32_t identifier, uint8_t length, uint8_t muxBit,
                                                  uint8_t muxByte, uint8_t muxLen);

    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

    boost::shared_ptr<SignalList> newList(std::string name, unsigned int muxValue, unsigned int repetitionPeriod,
                                          bool generatable);
    bool removeList(const std::string& name);
    void removeAllLists();

    bool getListByName(const std::string& name, boost::shared_ptr<SignalList>* out) const;
    int getListPositionByName(const std::string& name) const;
    int getListPosition(const boost::shared_ptr<SignalList>& list) const;
    bool getListByCount(unsigned int index, boost::shared_ptr<SignalList>* out) const;
    unsigned int getListCount() const { return static_cast<unsigned int>(m_Lists.size()); }
    // Hands out a copy of the vector, so adding or removing lists later does not disturb a
    // caller's loop; the lists themselves are shared.
    void getLists(std::vector<boost::shared_ptr<SignalList>>* out) const { *out = m_Lists; }
    bool getListBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<SignalList>* out) const;
    // "signal" (in the first list) or "list:signal".
    bool getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out) const;
    void getSignals(std::vector<boost::shared_ptr<Signal>>* out) const;

    std::string getName() const { return m_Name; }
    // The log subject keeps the earlier name; deserialize is what renews it.
    void setName(std::string name) { m_Name = std::move(name); }
    uint32_t getIdentifier() const { return m_Identifier; }
    void setIdentifier(uint32_t v) { m_Identifier = v; }
    uint8_t getLength() const { return m_Length; }
    // Keeps the low eight bits: 264 becomes 8.
    void setLength(unsigned long v) { m_Length = static_cast<uint8_t>(v); }
    uint8_t getMuxBit() const { return m_MuxBit; }
    void setMuxBit(uint8_t v) { m_MuxBit = v; }
    uint8_t getMuxByte() const { return m_MuxByte; }
    void setMuxByte(uint8_t v) { m_MuxByte = v; }
    uint8_t getMuxLen() const { return m_MuxLen; }
    void setMuxLen(uint8_t v) { m_MuxLen = v; }
    bool isMuxActive() const { return m_MuxActive; }
    bool isMuxValid() const;
    generate_mode_t getGenerateMode() const { return m_GenerateMode; }
    void setGenerateMode(generate_mode_t mode) { m_GenerateMode = mode; }
    bool getTriggerManual() const { return m_TriggerManual > 0; }
    void setTriggerManual(bool v) { m_TriggerManual = v ? 1 : 0; }

    unsigned int getRepetitionPeriod() const;
    void setRepetitionPeriod(unsigned long period);
    void setGeneratable(bool generatable);
    bool isGeneratable() const;

    // Hands a frame of this identifier and length to its list.
    void input(const KVX_CAN_MSG& frame);
    // Sets identifier and length and, when multiplexed, the multiplexer field.
    void toCanMsg(KVX_CAN_MSG& frame, unsigned int muxValue);
    void checkTimeout();

    bool equal(const Message& other) const;

private:
    static const serializer::NameTable& modeWords();

    // Must stay ahead of m_Name, since the constructor reads name for the subject before moving
    // it.
    logging::Logger m_Logger;
    std::string m_Name;
    // -1 until setTriggerManual is called; getTriggerManual reports that as false, just like 0. It
    // is not part of the stored settings.
    int m_TriggerManual = -1;
    bool m_MuxActive;
    uint32_t m_Identifier;
    uint8_t m_Length;
    uint8_t m_MuxBit, m_MuxByte, m_MuxLen;
    // Order counts: the first list serves a plain message, positions index this vector, and the
    // first match wins in searches.
    std::vector<boost::shared_ptr<SignalList>> m_Lists;
    generate_mode_t m_GenerateMode = GENERATE_NOTHING;
};

} // namespace tarnix::signals
