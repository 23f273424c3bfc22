#pragma once
// A group of signals that travel together in one frame; a multiplexed
// message selects one of its lists by the multiplexer value in the frame.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/Signal.h"
#include "time/Time.h"

namespace tarnix::signals {

class SignalList : public serializer::ISerializable {
public:
    SignalList(std::string name, unsigned int muxValue, unsigned int repetitionPeriod, bool generatable);
    static boost::shared_ptr<SignalList> Create(std::string name, unsigned int muxValue, unsigned int repetitionPeriod,
                                                bool generatable);

    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

    boost::shared_ptr<Signal> newSignal(std::string name, std::string unit, unsigned int startByte,
                                        unsigned int startBit, unsigned int length, Signal::SourceFormat format,
                                        Signal::Type type, Signal::Endianess endianess, double defValue);
    void addSignal(boost::shared_ptr<Signal> signal) { m_Signals.push_back(std::move(signal)); }
    void removeSignal(const std::string& name);
    void removeAllSignals() { m_Signals.clear(); }

    bool getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out) const;
    int getSignalPositionByName(const std::string& name) const;
    int getSignalPosition(const boost::shared_ptr<Signal>& signal) const;
    bool getSignalByCount(unsigned int index, boost::shared_ptr<Signal>* out) const;
    unsigned int getSignalCount() const { return static_cast<unsigned int>(m_Signals.size()); }
    void getSignals(std::vector<boost::shared_ptr<Signal>>* out) const { *out = m_Signals; }

    std::string getName() const { return m_Name; }
    void setName(std::string name) { m_Name = std::move(name); }
    unsigned int getMuxValue() const { return m_MuxValue; }
    void setMuxValue(unsigned int v) { m_MuxValue = v; }
    unsigned int getRepetitionPeriod() const { return m_RepetitionPeriod; }
    void setRepetitionPeriod(unsigned int v) { m_RepetitionPeriod = v; }
    bool isGeneratable() const { return m_Generatable; }
    void setGeneratable(bool v) { m_Generatable = v; }
    bool getTriggerManual() const { return m_TriggerManual > 0; }
    void setTriggerManual(bool v) { m_TriggerManual = v ? 1 : 0; }

    // Every signal decodes the frame; then the list counts as just received.
    void input(const KVX_CAN_MSG& frame);
    // Clears the data bytes, then every signal encodes itself; false when a
    // field cannot hold its signal's value (that field left clear).
    bool toCanMsg(KVX_CAN_MSG& frame);
    // Reports a time-out to every signal when nothing was received for more
    // than the repetition period and 10 ms; then measures again from now.
    void checkTimeout();

    bool operator==(const SignalList& other) const { return this == &other; }

private:
    logging::Logger m_Logger;
    std::string m_Name;
    unsigned int m_MuxValue;
    unsigned int m_RepetitionPeriod;
    bool m_Generatable;
    std::vector<boost::shared_ptr<Signal>> m_Signals;
    // From the list's making, so a list that never receives times out one
    // period after it was made. Written by the receive and send threads, read
    // by the time-out check: always under m_InputLock.
    time::Time m_LastInput;
    mutable std::mutex m_InputLock;
    int m_TriggerManual = -1;
};

} // namespace tarnix::signals
