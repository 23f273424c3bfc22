// A test may build one record of each platform by a switch.
std::shared_ptr<VM> Source(PlatformType type)
{
    switch (type) {
    case ESXI: return std::make_shared<VM_ESX>();
    default: return nullptr;
    }
}
