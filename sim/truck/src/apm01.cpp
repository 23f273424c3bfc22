#include <trucksim/apm01.h>

namespace trucksim {

Apm01Module::Apm01Module(VmModel& vm, const std::string& version) : vm_(vm)
{
    const std::uint16_t v = VmLayout::kModuleInfo;
    vm_.setWord(VmLayout::kInfoWord, 0x0001);
    for (std::size_t i = 0; i < 4; ++i)
        vm_.write(std::uint16_t(v + 1 + i), i < version.size() ? std::uint8_t(version[i]) : 0);
    vm_.setWord(std::uint16_t(v + 8), kCommand);
    vm_.setWord(std::uint16_t(v + 10), kData);
    vm_.setWord(std::uint16_t(v + 12), kId);
    vm_.setWord(std::uint16_t(v + 14), kVertical);
    vm_.setWord(std::uint16_t(v + 16), kHorizontal);
    const std::string id = "APM01-0000000000042";
    for (std::size_t i = 0; i <= id.size(); ++i)
        vm_.write(std::uint16_t(kId + i), i < id.size() ? std::uint8_t(id[i]) : 0);
    vm_.write(kVertical, 15);
    vm_.write(kHorizontal, 8);
    vm_.write(kCommand, 1);
    vm_.onWrite = [this](std::uint16_t a, std::uint8_t value) { onWrite(a, value); };
}

// The hook captures this, so it must not outlive the module.
Apm01Module::~Apm01Module() { vm_.onWrite = nullptr; }

void Apm01Module::onWrite(std::uint16_t a, std::uint8_t value)
{
    // The stores below re-enter this hook through vm_; busy_ keeps them from being taken as
    // commands.
    if (busy_ || a != kCommand || value == 1)
        return;
    busy_ = true;
    commands.push_back(value);
    bool ready = true;
    switch (value) {
    case 0:
        for (std::size_t i = 0; i < 6; ++i)
            vm_.write(std::uint16_t(kData + i), clock[i]);
        ready = !clockSilent;
        break;
    case 2:
        for (std::size_t i = 0; i < 6; ++i)
            clock[i] = vm_.read(std::uint16_t(kData + i));
        ++clockSets;
        break;
    case 4: {
        // Length and data must be in place before the command. A length of 200 is logged as 200,
        // but only 128 bytes are taken.
        const int length = vm_.read(std::uint16_t(kData + 128));
        blockLengths.push_back(length);
        for (int i = 0; i < length && i < 128; ++i)
            program.push_back(vm_.read(std::uint16_t(kData + i)));
        // With blocksBeforeIdle at 3, the third block leaves the command at 4; a negative value
        // never holds it.
        ready = blocksBeforeIdle < 0 || int(blockLengths.size()) < blocksBeforeIdle;
        break;
    }
    default: break;
    }
    if (ready)
        vm_.write(kCommand, 1);
    busy_ = false;
}

} // namespace trucksim
