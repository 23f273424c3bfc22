// A job step that chooses by the record's platform type.
int ChunkOf(const VM& vm)
{
    switch (vm.getType()) {
    case VMConverter::VBOX: return 512;
    default: return 16384;
    }
}
