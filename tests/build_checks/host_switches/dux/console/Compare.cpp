// A console step that refuses a disk copy by the target's name instead of
// asking its row, either way round, and a password prompt that skips the
// local host by its type.
int Refuse(HostType out, bool wholeVm)
{
    return !wholeVm && (out == HostType::Vbox || HostType::Ovirt == out) ? -1 : 0;
}
bool Asks(HostType host) { return host != HostType::Local; }
