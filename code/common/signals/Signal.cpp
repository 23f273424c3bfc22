/*
 * Converts between the bits of a CAN frame and a signal's physical value, and tells listeners
 * about changes. A received frame is decoded, scaled, clamped to the limits and converted to the
 * signal's type before an updateValue overload stores it and notifies. In the other direction
 * encode undoes the scaling and sets the field's bits, refusing what the field cannot hold. The
 * first-update and timeout flags link these paths: while either is set, even an unchanged value is
 * reported.
 */
#include "signals/Signal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tarnix::signals {

using logging::Logger;
using serializer::NameTable;
using serializer::Serializer;

namespace {

// x truncated toward zero to a 64-bit integer (saturating, NaN as 0).
int64_t truncate64(double x)
{
    // NaN would pass both comparisons below, and converting it to an integer is undefined.
    if (std::isnan(x))
        return 0;
    // The constant is 2^63, the first double beyond the range; INT64_MAX itself has no exact
    // double.
    if (x >= 9.2233720368547748e18)
        return INT64_MAX;
    if (x <= -9.2233720368547748e18)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// Goes through a signed 64-bit integer because converting a negative double straight to unsigned
// is undefined. -1.0 gives 0xFFFFFFFF.
uint32_t low32(double x) { return static_cast<uint32_t>(static_cast<uint64_t>(truncate64(x))); }

// Wraps modulo 2^32 instead of saturating: 3000000000 becomes -1294967296.
int32_t toInt(double x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncate64(x)))); }

} // namespace

// Maps bit i of a field, 0 being the lowest, to a data byte and a bit in it. startByte counts from
// 1. With startByte 2, startBit 0 and length 16, bit 0 lies in byte index 1 and bit 8 in index 0
// for motorola; otherwise bit 0 lies in index 0 and bit 8 in index 1.
bool bitPosition(bool motorola, int64_t startByte, int64_t startBit, int64_t length, int64_t i, int* byte, int* bit)
{
    const int64_t p = startByte - 1;
    const int64_t at = startBit + i;
    const int64_t b = motorola ? p - at / 8 : (p - (length - 1) / 8) + at / 8;
    // Outside the eight data bytes byte and bit stay unset, so callers must test the result before
    // using them.
    if (b < 0 || b > 7)
        return false;
    *byte = static_cast<int>(b);
    *bit = static_cast<int>(at % 8);
    return true;
}

const NameTable& Signal::typeWords()
{
    // Order matters: store writes the last name that has the value, so 2 is saved as "float" and 3
    // as "boolean".
    static const NameTable t = {{"uint", 0}, {"int", 1}, {"double", 2}, {"float", 2}, {"bool", 3}, {"boolean", 3}};
    return t;
}
const NameTable& Signal::endianessWords()
{
    // By the same rule 0 is saved as "intel" and 1 as "motorola"; a new synonym belongs before
    // these.
    static const NameTable t = {{"little_endian", 0}, {"little", 0}, {"intel", 0},
                                {"big_endian", 1},    {"big", 1},    {"motorola", 1}};
    return t;
}
const NameTable& Signal::formatWords()
{
    static const NameTable t = {
        {"unsigned", 0}, {"sign_n_magnitude", 1}, {"ones_complement", 2}, {"twos_complement", 3}, {"ieee754", 4}};
    return t;
}
const NameTable& Signal::displayWords()
{
    static const NameTable t = {{"decimal", 0}, {"hexadecimal", 1}};
    return t;
}

Signal::Signal(std::string name, std::string unit, unsigned int startByte, unsigned int startBit, unsigned int length,
               SourceFormat format, Type type, Endianess endianess, double defValue)
    : m_Logger("Signal-" + name), m_Value(defValue), m_StartByte(startByte), m_StartBit(startBit), m_Length(length),
      m_DefValue(defValue), m_Type(type), m_Endianess(endianess), m_SourceFormat(format), m_Name(std::move(name)),
      m_Unit(std::move(unit))
{
    logSettings("Constructor");
}

boost::shared_ptr<Signal> Signal::Create(std::string name, std::string unit, unsigned int startByte,
                                         unsigned int startBit, unsigned int length, SourceFormat format, Type type,
                                         Endianess endianess, double defValue)
{
    return boost::shared_ptr<Signal>(
        new Signal(std::move(name), std::move(unit), startByte, startBit, length, format, type, endianess, defValue));
}

void Signal::logSettings(const char* what)
{
    m_Logger.logf(Logger::LL_DEBUG, "%s Signal %s\tByte %d, bit %d, length %d\n", what, m_Name.c_str(), m_StartByte,
                  m_StartBit, m_Length);
    m_Logger.logf(Logger::LL_DEBUG, "Endian %d, type %d\n", m_Endianess, m_Type);
    m_Logger.logf(Logger::LL_DEBUG, "Unit '%s', offset %f, multi %f, div %f\n", m_Unit.c_str(), m_Offset, m_Multiplier,
                  m_Divider);
    m_Logger.logf(Logger::LL_DEBUG, "Min %f, max %f, def %f\n", m_MinLimit, m_MaxLimit, m_DefValue);
}

// Drops the fraction toward zero and wraps outside the int range, as toInt does.
void Signal::getValue(int* out) const { *out = toInt(m_Value.load()); }

void Signal::getValue(unsigned int* out) const { *out = low32(m_Value.load()); }

void Signal::updateValue(double value)
{
    const double old = m_Value.load();
    // The two flags force a notification for an equal value, so listeners learn of the first frame
    // and of the return after a timeout. NaN on either side counts as a change.
    if (m_FirstUpdate || m_TimedOut || value != old || std::isnan(value) || std::isnan(old)) {
        m_Value = value;
        notifyListener();
    } else if (m_ShowUnchanged) {
        notifyListener();
    }
}

void Signal::updateValue(int value)
{
    // Compared in the int form of the stored value, so an update to 2 counts as unchanged while
    // 2.7 is stored.
    if (m_FirstUpdate || m_TimedOut || value != toInt(m_Value.load())) {
        m_Value = value;
        notifyListener();
    } else if (m_ShowUnchanged) {
        notifyListener();
    }
}

void Signal::updateValue(unsigned int value)
{
    if (m_FirstUpdate || m_TimedOut || value != low32(m_Value.load())) {
        m_Value = value;
        notifyListener();
    } else if (m_ShowUnchanged) {
        notifyListener();
    }
}

void Signal::updateValue(const KVX_CAN_MSG& frame)
{
    // The shifts below work for lengths of 1 to 32 only.
    if (!hasValidLength())
        return;
    const int64_t L = m_Length;
    const bool motorola = m_Endianess == ENDIAN_MOTOROLA;
    uint32_t raw = 0;
    // Bits that fall outside the frame are left 0 in raw.
    for (int64_t i = 0; i < L; ++i) {
        int byte, bit;
        if (bitPosition(motorola, m_StartByte, m_StartBit, L, i, &byte, &bit) && (frame.msg[byte] >> bit & 1))
            raw |= uint32_t(1) << i;
    }
    // Shifting a 32-bit one by 32 is undefined, hence the separate case for a full-width field.
    const uint32_t mask = L == 32 ? 0xFFFFFFFFu : (uint32_t(1) << L) - 1;
    const uint32_t top = uint32_t(1) << (L - 1);
    const bool negative = raw & top;
    double v;
    // The 4-bit field 1011 reads as -3 in sign and magnitude, -4 in ones' complement, -5 in two's
    // complement and 11 unsigned.
    switch (m_SourceFormat) {
    case FORMAT_SIGN_N_MAGNITUDE: v = negative ? -static_cast<double>(raw & ~top) : raw; break;
    case FORMAT_ONES_COMPLEMENT: v = negative ? -static_cast<double>(~raw & mask) : raw; break;
    case FORMAT_TWOS_COMPLEMENT: v = negative ? static_cast<double>(raw & ~top) - static_cast<double>(top) : raw; break;
    case FORMAT_IEEE754: v = std::bit_cast<float>(raw); break;
    default: v = raw; break;
    }
    // A raw 100 with multiplier 0.5, divider 1 and offset -40 gives 10; encode applies the
    // inverse.
    double phys = v * m_Multiplier / m_Divider + m_Offset;
    // Received values are pulled to the nearer limit, whereas setValue refuses them. NaN fails
    // both comparisons and passes through.
    if (phys > m_MaxLimit)
        phys = m_MaxLimit;
    else if (phys < m_MinLimit)
        phys = m_MinLimit;
    m_Logger.logf(Logger::LL_VERBOSE, "New value %f\n", phys);
    // The integer types lose the fraction here, 12.7 becoming 12. A signal without one of these
    // types stores nothing and leaves the flags set.
    switch (m_Type) {
    case TYPE_UINT:
    case TYPE_BOOL: updateValue(low32(phys)); break;
    case TYPE_INT: updateValue(static_cast<int>(toInt(phys))); break;
    case TYPE_DOUBLE: updateValue(phys); break;
    default: return;
    }
    // Cleared after the update, because updateValue reads both flags to decide whether to notify.
    m_TimedOut = false;
    m_FirstUpdate = false;
}

// Returns false before touching the frame. On success it just adds one bits, so the field must be
// zero beforehand.
bool Signal::encode(double value, KVX_CAN_MSG& frame) const
{
    if (!hasValidLength() || std::isnan(value))
        return false;
    const int64_t L = m_Length;
    double s = (value - m_Offset) * m_Divider / m_Multiplier;
    m_Logger.logf(Logger::LL_VERBOSE, "Applying operators %f->%f\n", value, s);
    // Catches a multiplier of 0, which makes the division infinite or NaN.
    if (!std::isfinite(s))
        return false;
    // Integer fields in Intel order are rounded to the nearest, halves upward; the others are cut
    // toward zero by truncate64. So 2.7 is sent as 3 or as 2.
    if (m_Endianess == ENDIAN_INTEL && m_SourceFormat != FORMAT_IEEE754)
        s = std::floor(s + 0.5);
    const uint64_t mask = L == 32 ? 0xFFFFFFFFu : (uint64_t(1) << L) - 1;
    const int64_t top = int64_t(1) << (L - 1);
    uint64_t raw;
    if (m_SourceFormat == FORMAT_IEEE754) {
        // A value too large for single precision becomes infinite and is refused.
        const auto single = static_cast<float>(s);
        if (!std::isfinite(single))
            return false;
        raw = std::bit_cast<uint32_t>(single);
        // A field shorter than 32 bits takes the float only if the bits cut off are zero. 1.0 is
        // 0x3F800000 and needs at least 30 bits.
        if ((raw & ~mask) != 0)
            return false;
    } else {
        // Beyond 2^32 no field of 32 bits or less holds it: truncate64
        // cannot saturate into range.
        if (s >= 4294967296.0 || s <= -4294967296.0)
            return false;
        const int64_t t = truncate64(s);
        switch (m_SourceFormat) {
        case FORMAT_SIGN_N_MAGNITUDE:
        case FORMAT_ONES_COMPLEMENT:
            // Both formats have a symmetric range, -127 to 127 for 8 bits. There -3 becomes 0x83
            // in sign and magnitude and 0xFC in ones' complement.
            if (t >= top || t <= -top)
                return false;
            if (t >= 0)
                raw = static_cast<uint64_t>(t);
            else if (m_SourceFormat == FORMAT_SIGN_N_MAGNITUDE)
                raw = static_cast<uint64_t>(top) | static_cast<uint64_t>(-t);
            else
                raw = ~static_cast<uint64_t>(-t) & mask;
            break;
        case FORMAT_TWOS_COMPLEMENT:
            // Reaches one further down, -128 to 127 for 8 bits; masking the 64-bit pattern of -3
            // gives 0xFD.
            if (t >= top || t < -top)
                return false;
            raw = static_cast<uint64_t>(t) & mask;
            break;
        default:
            if (t < 0 || static_cast<uint64_t>(t) > mask)
                return false;
            raw = static_cast<uint64_t>(t);
            break;
        }
    }
    m_Logger.logf(Logger::LL_VERBOSE, "Raw %08Xh, %d bits\n", static_cast<unsigned>(raw), m_Length);
    const bool motorola = m_Endianess != ENDIAN_INTEL;
    for (int64_t i = 0; i < L; ++i) {
        int byte, bit;
        if (bitPosition(motorola, m_StartByte, m_StartBit, L, i, &byte, &bit) && (raw >> i & 1))
            frame.msg[byte] |= static_cast<uint8_t>(1u << bit);
    }
    return true;
}

bool Signal::getValue(KVX_CAN_MSG& frame)
{
    const double value = m_Value.load();
    if (encode(value, frame))
        return true;
    m_Logger.logf(Logger::LL_WARNING, "Signal %s: its field of %u bits cannot hold the value %g.\n", m_Name.c_str(),
                  m_Length, value);
    return false;
}

bool Signal::takes(double value) const
{
    // A trial encode into a scratch frame shows whether the field can hold the value. NaN already
    // fails the limit comparisons.
    KVX_CAN_MSG scratch{};
    return value >= m_MinLimit && value <= m_MaxLimit && encode(value, scratch);
}

bool Signal::setValue(double value)
{
    if (!takes(value)) {
        m_Logger.logf(Logger::LL_WARNING, "Signal %s: the value %g is refused.\n", m_Name.c_str(), value);
        return false;
    }
    // Stores the double as given, without converting it to the signal's type, and leaves the
    // first-update and timeout flags as they are.
    updateValue(value);
    return true;
}

// The pointer is not owned, so a listener must unregister before it is destroyed. One registered
// twice is called twice and needs two unregister calls.
void Signal::registerListener(listeners::SignalListener* listener)
{
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    m_Listeners.push_back(listener);
    m_Logger.logf(Logger::LL_DEBUG, "Listener registered %p\n", static_cast<void*>(listener));
}

bool Signal::unregisterListener(listeners::SignalListener* listener)
{
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    const auto it = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
    if (it == m_Listeners.end())
        return false;
    m_Listeners.erase(it);
    m_Logger.logf(Logger::LL_DEBUG, "Listener unregistered %p\n", static_cast<void*>(listener));
    return true;
}

void Signal::notifyListener()
{
    // Needs the signal to be owned by a shared_ptr, as Create arranges.
    boost::shared_ptr<Signal> self = shared_from_this();
    // Held during the callbacks, so once unregisterListener returns, the listener is no longer
    // being called. A callback must not register or unregister on this signal: the mutex is not
    // recursive and would deadlock.
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    for (listeners::SignalListener* l : m_Listeners)
        l->valueChanged(self);
}

void Signal::updateTimeout()
{
    boost::shared_ptr<Signal> self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        for (listeners::SignalListener* l : m_Listeners)
            l->signalTimeout(self);
    }
    // Set after the listeners have run; from then on the next update notifies even if the value is
    // the same.
    m_TimedOut = true;
}

// Stores the definition of the signal, including its default, but not the current value.
void Signal::serialize(std::string path, Serializer& s)
{
    s.store(path + ".name", m_Name);
    s.store(path + ".endianess", static_cast<int>(m_Endianess), &endianessWords());
    s.store(path + ".type", static_cast<int>(m_Type), &typeWords());
    s.store(path + ".source_format", static_cast<int>(m_SourceFormat), &formatWords());
    s.store(path + ".startByte", static_cast<int>(m_StartByte));
    s.store(path + ".startBit", static_cast<int>(m_StartBit));
    s.store(path + ".length", static_cast<int>(m_Length));
    s.store(path + ".unit", m_Unit);
    s.store(path + ".display", static_cast<int>(m_Display), &displayWords());
    s.store(path + ".offset", m_Offset);
    s.store(path + ".multiplier", m_Multiplier);
    s.store(path + ".divider", m_Divider);
    s.store(path + ".minValue", m_MinLimit);
    s.store(path + ".maxValue", m_MaxLimit);
    s.store(path + ".defValue", m_DefValue);
}

void Signal::deserialize(std::string path, Serializer& s)
{
    int v;
    s.restore(path + ".name", &m_Name, "not_found");
    s.restore(path + ".endianess", &v, ENDIAN_NONE, &endianessWords());
    m_Endianess = static_cast<Endianess>(v);
    // Without a known type word the signal gets TYPE_NONE, and received frames then change
    // nothing.
    s.restore(path + ".type", &v, TYPE_NONE, &typeWords());
    m_Type = static_cast<Type>(v);
    s.restore(path + ".source_format", &v, FORMAT_UNSIGNED, &formatWords());
    m_SourceFormat = static_cast<SourceFormat>(v);
    s.restore(path + ".startByte", &v, 0);
    m_StartByte = static_cast<unsigned int>(v);
    s.restore(path + ".startBit", &v, 0);
    m_StartBit = static_cast<unsigned int>(v);
    s.restore(path + ".length", &v, 8);
    m_Length = static_cast<unsigned int>(v);
    s.restore(path + ".unit", &m_Unit, "");
    s.restore(path + ".display", &v, DISPLAY_DECIMAL, &displayWords());
    m_Display = static_cast<Display>(v);
    s.restore(path + ".offset", &m_Offset, 0);
    s.restore(path + ".multiplier", &m_Multiplier, 1);
    s.restore(path + ".divider", &m_Divider, 1);
    s.restore(path + ".minValue", &m_MinLimit, 0);
    s.restore(path + ".maxValue", &m_MaxLimit, 255);
    // Falls back to the minimum just read, so minValue has to be restored first.
    s.restore(path + ".defValue", &m_DefValue, m_MinLimit);
    // The current value is reset to the default without notifying listeners.
    m_Value = m_DefValue;
    m_Logger.setSubject("Signal-" + m_Name);
    logSettings("Deserialize");
    // The signal is kept with its unusable length; updateValue for frames and encode both return
    // early on it.
    if (!hasValidLength())
        m_Logger.logf(Logger::LL_WARNING, "Signal %s: a field of %u bits is neither decoded nor encoded.\n",
                      m_Name.c_str(), m_Length);
}

} // namespace tarnix::signals
