/*
 * Converts frames to and from KVX_MSG records, as requests towards the bus and as messages from
 * it. The record type carries the extended and remote flags; the payload holds a KVX_CAN_MSG with
 * identifier, length and data. Reading sets the flags from the type first, then yields nothing if
 * the contents do not fit them.
 */
#include <canbus/frame.h>

#include <cstring>

namespace canbus {

bool Frame::operator==(const Frame& o) const
{
    if (id != o.id || extended != o.extended || remote != o.remote || dlc != o.dlc)
        return false;
    // A remote frame carries no data, so its bytes are not compared; bytes past dlc are ignored
    // too.
    return remote || std::memcmp(data.data(), o.data.data(), dlc) == 0;
}

namespace {

void put_can(KVX_MSG& rec, const Frame& f)
{
    KVX_CAN_MSG can{};
    can.id = f.id;
    can.length = f.dlc;
    if (!f.remote)
        std::memcpy(can.msg, f.data.data(), f.dlc > 8 ? 8 : f.dlc);
    std::memcpy(rec.payload, &can, sizeof can);
}

} // namespace

KVX_MSG to_request(const Frame& f)
{
    KVX_MSG rec{};
    if (f.remote)
        rec.type = f.extended ? KVX_REQ_SEND_XRTR : KVX_REQ_SEND_RTR;
    else
        rec.type = f.extended ? KVX_REQ_SEND_XMSG : KVX_REQ_SEND_MSG;
    // Identifier and length byte take 5 bytes: 3 data bytes make 8, while a remote frame stays at
    // 5 whatever its dlc.
    rec.length = static_cast<unsigned char>(f.remote ? 5 : 5 + f.dlc);
    put_can(rec, f);
    return rec;
}

KVX_MSG to_message(const Frame& f, std::uint32_t ts_sec, std::uint32_t ts_nsec)
{
    KVX_MSG rec{};
    if (f.remote)
        rec.type = f.extended ? KVX_MT_EXT_RTR : KVX_MT_STD_RTR;
    else
        rec.type = f.extended ? KVX_MT_EXT_DATA : KVX_MT_STD_DATA;
    rec.length = KVX_CAN_MSG_SIZE;
    rec.ts_sec = ts_sec;
    rec.ts_nsec = ts_nsec;
    put_can(rec, f);
    return rec;
}

namespace {

std::optional<Frame> read_can(const KVX_MSG& rec, Frame f)
{
    KVX_CAN_MSG can;
    std::memcpy(&can, rec.payload, sizeof can);
    // Must come before the copy below, which relies on a length of at most 8.
    if (can.length > 8 || can.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
        return std::nullopt;
    // A data frame of 8 bytes needs a record length of 13; 12 is refused.
    if (rec.length < (f.remote ? 5 : 5 + can.length))
        return std::nullopt;
    f.id = can.id;
    f.dlc = can.length;
    if (!f.remote)
        std::memcpy(f.data.data(), can.msg, can.length);
    return f;
}

} // namespace

std::optional<Frame> from_request(const KVX_MSG& rec)
{
    Frame f;
    switch (rec.type) {
    case KVX_REQ_SEND_MSG: break;
    case KVX_REQ_SEND_RTR: f.remote = true; break;
    case KVX_REQ_SEND_XMSG: f.extended = true; break;
    case KVX_REQ_SEND_XRTR: f.extended = f.remote = true; break;
    default: return std::nullopt;
    }
    return read_can(rec, f);
}

std::optional<Frame> from_message(const KVX_MSG& rec)
{
    Frame f;
    switch (rec.type) {
    case KVX_MT_STD_DATA: break;
    case KVX_MT_STD_RTR: f.remote = true; break;
    case KVX_MT_EXT_DATA: f.extended = true; break;
    case KVX_MT_EXT_RTR: f.extended = f.remote = true; break;
    default: return std::nullopt;
    }
    return read_can(rec, f);
}

} // namespace canbus
