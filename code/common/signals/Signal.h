#pragma once
// One bit field of a CAN frame with its physical scaling, limits, unit and
// current value: it decodes itself from received frames, encodes its value
// into frames to be sent and tells its observers of new values.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/listeners/SignalListener.h"

namespace tarnix::signals {

class Signal : public serializer::ISerializable, public boost::enable_shared_from_this<Signal> {
public:
    // Fixed underlying types: a document may hold any number for them.
    enum Type : int { TYPE_UINT = 0, TYPE_INT = 1, TYPE_DOUBLE = 2, TYPE_BOOL = 3, TYPE_NONE = 4 };
    enum Endianess : int { ENDIAN_INTEL = 0, ENDIAN_MOTOROLA = 1, ENDIAN_NONE = 2 };
    enum SourceFormat : int {
        FORMAT_UNSIGNED = 0,
        FORMAT_SIGN_N_MAGNITUDE = 1,
        FORMAT_ONES_COMPLEMENT = 2,
        FORMAT_TWOS_COMPLEMENT = 3,
        FORMAT_IEEE754 = 4
    };
    enum Display : int { DISPLAY_DECIMAL = 0, DISPLAY_HEXADECIMAL = 1 };

    Signal(std::string name, std::string unit, unsigned int startByte, unsigned int startBit, unsigned int length,
           SourceFormat format, Type type, Endianess endianess, double defValue);
    static boost::shared_ptr<Signal> Create(std::string name, std::string unit, unsigned int startByte,
                                            unsigned int startBit, unsigned int length, SourceFormat format, Type type,
                                            Endianess endianess, double defValue);

    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;

    std::string getName() const { return m_Name; }
    void setName(std::string name) { m_Name = std::move(name); }
    std::string getUnit() const { return m_Unit; }
    void setUnit(std::string unit) { m_Unit = std::move(unit); }
    unsigned int getStartByte() const { return m_StartByte; }
    void setStartByte(unsigned int v) { m_StartByte = v; }
    unsigned int getStartBit() const { return m_StartBit; }
    void setStartBit(unsigned int v) { m_StartBit = v; }
    unsigned int getLength() const { return m_Length; }
    void setLength(unsigned int v) { m_Length = v; }
    double getOffset() const { return m_Offset; }
    void setOffset(double v) { m_Offset = v; }
    double getMultiplier() const { return m_Multiplier; }
    void setMultiplier(double v) { m_Multiplier = v; }
    double getDivider() const { return m_Divider; }
    void setDivider(double v) { m_Divider = v; }
    double getDefValue() const { return m_DefValue; }
    void setDefValue(double v) { m_DefValue = v; }
    double getMinLimit() const { return m_MinLimit; }
    double getMaxLimit() const { return m_MaxLimit; }
    double getMaxValue() const { return m_MaxLimit; }
    void setLimits(double min, double max)
    {
        m_MinLimit = min;
        m_MaxLimit = max;
    }
    Type getType() const { return m_Type; }
    void setType(Type v) { m_Type = v; }
    Endianess getEndianess() const { return m_Endianess; }
    void setEndianess(Endianess v) { m_Endianess = v; }
    SourceFormat getSourceFormat() const { return m_SourceFormat; }
    void setSourceFormat(SourceFormat v) { m_SourceFormat = v; }
    Display getDisplay() const { return m_Display; }
    void setDisplay(Display v) { m_Display = v; }
    void setShowUnchanged(bool show) { m_ShowUnchanged = show; }

    void getValue(bool* out) const { *out = m_Value.load() > 0; }
    void getValue(double* out) const { *out = m_Value.load(); }
    void getValue(int* out) const;
    void getValue(unsigned int* out) const;
    // Encodes the value into the frame's data bytes (encode); only sets bits.
    // False, with the frame unchanged, when the field cannot hold the value.
    bool getValue(KVX_CAN_MSG& frame);
    // The one place where a value becomes the bits of the field: the raw
    // number of the scaled value ((value - offset) * divider / multiplier)
    // set into the frame's data bytes. False, with the frame unchanged, for a
    // value the field cannot hold in its format (unsigned 0 to 2^n - 1, two's
    // complement -2^(n-1) to 2^(n-1) - 1, sign and magnitude or ones'
    // complement -(2^(n-1) - 1) to 2^(n-1) - 1, IEEE 754 a finite float whose
    // bits fit), never its low bits.
    bool encode(double value, KVX_CAN_MSG& frame) const;
    // Whether a value to be sent lies within the limits and the field holds
    // it (encode).
    bool takes(double value) const;
    // A value to be sent (a dashboard control, a value typed into a signal
    // list): taken (updateValue) only when the signal takes it; false, and
    // nothing changes, otherwise.
    bool setValue(double value);

    void updateValue(double value);
    void updateValue(int value);
    void updateValue(unsigned int value);
    // Decodes the frame into the value.
    void updateValue(const KVX_CAN_MSG& frame);

    void registerListener(listeners::SignalListener* listener);
    bool unregisterListener(listeners::SignalListener* listener);
    void notifyListener();
    void updateTimeout();

    // Identity: only the same object is equal.
    bool equal(const Signal& other) const { return this == &other; }
    bool operator==(const Signal& other) const { return equal(other); }

    // The bit field is 1 to 32 bits long; other lengths are neither decoded
    // nor encoded.
    bool hasValidLength() const { return m_Length >= 1 && m_Length <= 32; }

    static const serializer::NameTable& typeWords();
    static const serializer::NameTable& endianessWords();
    static const serializer::NameTable& formatWords();
    static const serializer::NameTable& displayWords();

private:
    void logSettings(const char* what);

    mutable logging::Logger m_Logger;
    std::atomic<double> m_Value;
    unsigned int m_StartByte, m_StartBit, m_Length;
    double m_Offset = 0, m_Multiplier = 1, m_Divider = 1, m_MaxLimit = 255, m_MinLimit = 0, m_DefValue;
    Type m_Type;
    Endianess m_Endianess;
    Display m_Display = DISPLAY_DECIMAL;
    SourceFormat m_SourceFormat;
    std::string m_Name, m_Unit;
    std::vector<listeners::SignalListener*> m_Listeners;
    std::mutex m_ListenerLock;
    std::atomic<bool> m_TimedOut{false};
    std::atomic<bool> m_FirstUpdate{true};
    bool m_ShowUnchanged = false;
};

// Where bit i of a field lies in the eight data bytes (Motorola: from the
// anchor byte towards d[0]; Intel: from the field's first byte upwards);
// false when outside them.
bool bitPosition(bool motorola, int64_t startByte, int64_t startBit, int64_t length, int64_t i, int* byte, int* bit);

} // namespace tarnix::signals
