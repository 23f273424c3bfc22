/*
 * Decodes a received frame into a group of signals, packs their values back into one frame and
 * reports a time-out when frames stay away. Incoming data goes through input, which also restarts
 * the time that checkTimeout measures; outgoing data goes through toCanMsg. Both walk the same
 * vector of signals, while m_InputLock covers only the time of the last input. The group is stored
 * and restored under a path whose text decides whether the name and the multiplexer value are part
 * of the record.
 */
#include "signals/SignalList.h"

#include <cstdint>
#include <cstring>

#include "signals/Lookup.h"

namespace tarnix::signals {

using logging::Logger;
using serializer::Serializer;

SignalList::SignalList(std::string name, unsigned int muxValue, unsigned int repetitionPeriod, bool generatable)
    : m_Logger(""), m_Name(std::move(name)), m_MuxValue(muxValue), m_RepetitionPeriod(repetitionPeriod),
      m_Generatable(generatable)
{ }

boost::shared_ptr<SignalList> SignalList::Create(std::string name, unsigned int muxValue, unsigned int repetitionPeriod,
                                                 bool generatable)
{
    return boost::shared_ptr<SignalList>(new SignalList(std::move(name), muxValue, repetitionPeriod, generatable));
}

boost::shared_ptr<Signal> SignalList::newSignal(std::string name, std::string unit, unsigned int startByte,
                                                unsigned int startBit, unsigned int length, Signal::SourceFormat format,
                                                Signal::Type type, Signal::Endianess endianess, double defValue)
{
    m_Logger.logf(Logger::LL_DEBUG, "New Signal %s\tByte %d, bit %d, length %d\n", name.c_str(), startByte, startBit,
                  length);
    m_Logger.logf(Logger::LL_DEBUG, "Endian %d, type %d\n", endianess, type);
    m_Logger.logf(Logger::LL_DEBUG, "Unit '%s', def %f\n", unit.c_str(), defValue);
    auto signal = Signal::Create(std::move(name), std::move(unit), startByte, startBit, length, format, type, endianess,
                                 defValue);
    m_Signals.push_back(signal);
    return signal;
}

void SignalList::removeSignal(const std::string& name)
{
    const int at = getSignalPositionByName(name);
    if (at >= 0)
        m_Signals.erase(m_Signals.begin() + at);
}

bool SignalList::getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out) const
{
    return lookup::at(m_Signals, lookup::positionByName(m_Signals, name), out);
}

int SignalList::getSignalPositionByName(const std::string& name) const
{
    return lookup::positionByName(m_Signals, name);
}

int SignalList::getSignalPosition(const boost::shared_ptr<Signal>& signal) const
{
    return lookup::positionOf(m_Signals, signal);
}

bool SignalList::getSignalByCount(unsigned int index, boost::shared_ptr<Signal>* out) const
{
    // The lookup takes an int, so larger indexes are refused before the cast: 4294967295 would
    // otherwise turn into -1.
    return index <= INT32_MAX && lookup::at(m_Signals, static_cast<int>(index), out);
}

void SignalList::input(const KVX_CAN_MSG& frame)
{
    for (const auto& signal : m_Signals)
        signal->updateValue(frame);
    // The lock is taken only after the signals have decoded the frame, so a time-out check waits
    // for one assignment and not for the decoding.
    const time::Time now;
    std::lock_guard<std::mutex> lock(m_InputLock);
    m_LastInput = now;
}

bool SignalList::toCanMsg(KVX_CAN_MSG& frame)
{
    // Encoding only sets bits, so bits of an earlier value would stay: 0x0F left in a byte and
    // 0xF0 encoded over it would give 0xFF.
    std::memset(frame.msg, 0, sizeof frame.msg);
    bool whole = true;
    // The call stands left of the &&, so the remaining signals are still encoded after one has
    // failed.
    for (const auto& signal : m_Signals)
        whole = signal->getValue(frame) && whole;
    return whole;
}

void SignalList::checkTimeout()
{
    // A period of 0 means that no repetition is expected, so such a list does not time out.
    if (m_RepetitionPeriod == 0)
        return;
    {
        const time::Time now;
        std::lock_guard<std::mutex> lock(m_InputLock);
        // With a period of 100 the list times out once more than 110 ms have passed; exactly 110
        // is still in time.
        if (!(now - m_LastInput > m_RepetitionPeriod + 10.0))
            return;
        // Restarting the time here gives one report per elapsed period instead of one at each
        // check. The lock ends with this block, before the signals are told.
        m_LastInput = now;
    }
    m_Logger.logf(Logger::LL_VERBOSE, "SignalList timeout on %s!\n", m_Name.c_str());
    for (const auto& signal : m_Signals)
        signal->updateTimeout();
}

void SignalList::serialize(std::string path, Serializer& s)
{
    if (path.find(".signalList") != std::string::npos) {
        s.store(path + ".name", m_Name);
        // Stored as a signed number and cast back on restoring: 0xFFFFFFFF is written as -1 and
        // read as 0xFFFFFFFF again.
        s.store(path + ".mux_value", static_cast<int>(m_MuxValue));
    }
    s.store(path + ".repetition_period", static_cast<int>(m_RepetitionPeriod));
    s.store(path + ".generate_msg", m_Generatable);
    for (size_t i = 0; i < m_Signals.size(); ++i)
        s.store(path + ".signal[" + std::to_string(i) + "]", *m_Signals[i]);
}

void SignalList::deserialize(std::string path, Serializer& s)
{
    int v;
    if (path.find(".signalList") != std::string::npos) {
        s.restore(path + ".name", &m_Name, "not_found");
        s.restore(path + ".mux_value", &v, 0);
        m_MuxValue = static_cast<unsigned int>(v);
    } else {
        // A list under another path carries no name or multiplexer value in the document; it gets
        // a fixed name and keeps the multiplexer value it was made with.
        m_Name = "Default";
    }
    s.restore(path + ".repetition_period", &v, 0);
    m_RepetitionPeriod = static_cast<unsigned int>(v);
    s.restore(path + ".generate_msg", &m_Generatable, false);
    m_Logger.setSubject("SignalList-" + m_Name);
    m_Logger.logf(Logger::LL_DEBUG, "Deserialize signalList %08X (rep. %d, generate %d)\n", m_MuxValue,
                  m_RepetitionPeriod, m_Generatable);
    const unsigned int n = s.count(path + ".signal");
    m_Signals.clear();
    for (unsigned int i = 0; i < n; ++i) {
        // The arguments are placeholders: the signal has to exist before the serializer can fill
        // it from its own path.
        auto signal =
            Signal::Create("empty", "", 0, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_NONE, Signal::ENDIAN_NONE, 0);
        s.restore(path + ".signal[" + std::to_string(i) + "]", *signal);
        m_Signals.push_back(signal);
    }
    std::lock_guard<std::mutex> lock(m_InputLock);
    m_LastInput.refresh();
}

} // namespace tarnix::signals
