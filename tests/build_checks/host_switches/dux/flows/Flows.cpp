// A platform flow that chooses its snapshot by the record's platform type.
bool TakesSnapshot(const VM& vm)
{
    switch (vm.getType()) {
    case VMConverter::ESXI:
    case VMConverter::HYPER_V: return true;
    default: return false;
    }
}
