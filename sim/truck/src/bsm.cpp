#include <trucksim/bsm.h>

#include "support/ByteOrder.h"

namespace trucksim {

namespace {

// Writes the low 24 bits, highest byte first. Negative values keep their two's complement form: -2
// becomes FF FF FE.
void putBe24(std::uint8_t* p, std::int32_t v)
{
    p[0] = std::uint8_t(std::uint32_t(v) >> 16);
    p[1] = std::uint8_t(std::uint32_t(v) >> 8);
    p[2] = std::uint8_t(v);
}

} // namespace

BsmModel::BsmModel() { setName("BATTERY-0001"); }

void BsmModel::setName(const std::string& text)
{
    // Short texts are padded with spaces and long ones cut. The name is sent in two parts, eight
    // bytes with 0x20 and the rest with 0x21.
    name.fill(' ');
    for (std::size_t i = 0; i < name.size() && i < text.size(); ++i)
        name[i] = std::uint8_t(text[i]);
}

bool BsmModel::answer(std::uint8_t code, const std::uint8_t* q, std::array<std::uint8_t, 14>& d)
{
    // Logged before the checks, so commands that get no answer are recorded too.
    commands.push_back(code);
    if (silent || silentCodes.count(code))
        return false;
    d.fill(0);
    if (code >= 0x30) {
        std::array<std::uint8_t, 8> w;
        std::copy(q, q + 8, w.begin());
        writes.push_back(w);
    }
    // An ignored write is still logged and answered; only its values are not taken over.
    const bool store = !ignoredWrites.count(code);
    switch (code) {
    case 0x20: std::copy(name.begin(), name.begin() + 8, d.begin()); break;
    case 0x21:
        std::copy(name.begin() + 8, name.end(), d.begin());
        d[4] = nominalVoltage;
        d[5] = batteryType;
        support::store_be16(&d[6], weight);
        break;
    case 0x22:
        d[0] = probeOption;
        support::store_be16(&d[1], ahRating);
        break;
    case 0x23: d[0] = bsocCutout; break;
    case 0x28:
        support::store_be16(&d[0], voltage);
        putBe24(&d[2], current);
        support::store_be16(&d[5], std::uint16_t(temperature));
        break;
    case 0x29: {
        d[0] = stateOfCharge;
        // Each call reports the next fault and starts over after the last, so two faults need two
        // reads. Without faults the code is two spaces.
        const std::string code2 = faults.empty() ? "  " : faults[nextFault_++ % faults.size()];
        d[1] = std::uint8_t(code2[0]);
        d[2] = std::uint8_t(code2[1]);
        d[3] = waterLevel;
        break;
    }
    case 0x2A:
        putBe24(&d[0], ah[0]);
        putBe24(&d[3], ah[1]);
        break;
    case 0x2B:
        putBe24(&d[0], ah[2]);
        putBe24(&d[3], ah[3]);
        break;
    case 0x2C:
        putBe24(&d[0], ah[4]);
        for (std::size_t i = 0; i < 5; ++i)
            d[3 + i] = i < version.size() ? std::uint8_t(version[i]) : 0;
        break;
    case 0x30:
        if (store)
            std::copy(q, q + 8, name.begin());
        break;
    case 0x31:
        if (store) {
            std::copy(q, q + 4, name.begin() + 8);
            nominalVoltage = q[4];
            batteryType = q[5];
            weight = support::load_be16(q + 6);
        }
        break;
    case 0x32:
        if (store) {
            probeOption = q[0];
            ahRating = support::load_be16(q + 1);
        }
        // The two clear requests work through the value 255 and do not depend on ignoredWrites.
        if (q[6] == 255) {
            ++codeClears;
            faults = {"  "};
            nextFault_ = 0;
        }
        if (q[7] == 255) {
            ++ahClears;
            ah.fill(0);
        }
        break;
    case 0x33:
        if (store)
            bsocCutout = q[0];
        break;
    case 0x38: {
        std::array<std::uint8_t, 8> b;
        std::copy(q, q + 8, b.begin());
        blocksIn.push_back(b);
        if (bootLoader)
            bootLoader->send(b);
        break;
    }
    case 0x39:
        if (bootLoader) {
            BsmBootLoader::Message m;
            // An attached boot loader with nothing to send gives no answer at all, whereas an
            // empty blocksOut queue is answered with zeros.
            if (!bootLoader->receive(&m))
                return false;
            std::copy(m.begin(), m.end(), d.begin());
        } else if (!blocksOut.empty()) {
            std::copy(blocksOut.front().begin(), blocksOut.front().end(), d.begin());
            blocksOut.pop_front();
        }
        break;
    default: return false;
    }
    return true;
}

// ------------------------------------------------------------- APM00 gateway

Apm0BsmGateway::Apm0BsmGateway(VmModel& vm, std::uint16_t mailbox, BsmModel& bsm)
    : vm_(vm), mailbox_(mailbox), bsm_(bsm)
{
    vm_.onWrite = [this](std::uint16_t a, std::uint8_t v) { onWrite(a, v); };
}

// The callback holds a pointer to this gateway and must not outlive it.
Apm0BsmGateway::~Apm0BsmGateway() { vm_.onWrite = nullptr; }

// A read request is complete with its request flag (offset 1), a write
// request with its last byte (offset 17).
void Apm0BsmGateway::onWrite(std::uint16_t a, std::uint8_t v)
{
    const std::uint8_t code = vm_.read(mailbox_);
    // Codes from 0x30 up don't start with the request flag, since their data may still be on its
    // way.
    const bool read = a == std::uint16_t(mailbox_ + 1) && v == 1 && code < 0x30;
    const bool write = a == std::uint16_t(mailbox_ + 17) && code >= 0x30;
    if (!read && !write)
        return;
    auto handler = std::move(vm_.onWrite); // the answer's own bytes are no requests
    // Copied out first, because the answer is written over the same bytes from offset 3.
    std::uint8_t request[8];
    for (int i = 0; i < 8; ++i)
        request[i] = vm_.read(std::uint16_t(mailbox_ + 3 + i));
    vm_.write(std::uint16_t(mailbox_ + 2), 0);
    std::array<std::uint8_t, 14> d{};
    if (bsm_.answer(code, request, d)) {
        for (int i = 0; i < 14; ++i)
            vm_.write(std::uint16_t(mailbox_ + 3 + i), d[std::size_t(i)]);
        vm_.write(std::uint16_t(mailbox_ + 17), endMarker);
        vm_.write(std::uint16_t(mailbox_ + 2), 1);
    }
    // Without this the gateway would see no further request.
    vm_.onWrite = std::move(handler);
}

// --------------------------------------------------------- accessory gateway

AccessoryBsmGateway::AccessoryBsmGateway(UsbAdapterPeer& adapter, std::uint32_t mailbox, BsmModel& bsm)
    : adapter_(adapter), mailbox_(mailbox), bsm_(bsm)
{
    for (std::uint32_t i = 0; i < 12; ++i)
        adapter_.memory32[mailbox_ + i] = 0;
    adapter_.onWrite32 = [this](std::uint32_t a, int n) { onWrite(a, n); };
}

AccessoryBsmGateway::~AccessoryBsmGateway() { adapter_.onWrite32 = nullptr; }

std::uint8_t AccessoryBsmGateway::activeByte() const
{
    auto it = adapter_.memory32.find(mailbox_ + 3);
    return it == adapter_.memory32.end() ? 0 : it->second;
}

// The mailbox holds the code at offset 0, the request flag at 1, the answer flag at 2, the active
// byte at 3 and eight data bytes from 4.
void AccessoryBsmGateway::onWrite(std::uint32_t a, int n)
{
    auto& m = adapter_.memory32;
    if (a == mailbox_ + 3 && n == 1) {
        activeWrites.push_back(m[a]);
        return;
    }
    if (a != mailbox_ || n < 2 || m[mailbox_ + 1] != 1)
        return;
    const std::uint8_t code = m[mailbox_];
    // A read may come as its two header bytes alone or as the whole mailbox of 12 bytes; a write
    // needs all 12, since its data must arrive with the code.
    if ((n == 2 && code >= 0x30) || (n != 2 && n != 12))
        return;
    std::uint8_t request[8];
    for (std::uint32_t i = 0; i < 8; ++i)
        request[i] = m[mailbox_ + 4 + i];
    m[mailbox_ + 2] = 0;
    std::array<std::uint8_t, 14> d{};
    if (bsm_.answer(code, request, d)) {
        // Only the first eight of the 14 answer bytes fit this mailbox.
        for (std::uint32_t i = 0; i < 8; ++i)
            m[mailbox_ + 4 + i] = d[i];
        m[mailbox_ + 2] = 1;
    }
}

} // namespace trucksim
