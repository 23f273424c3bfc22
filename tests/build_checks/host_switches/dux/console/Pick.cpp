// A caller that chooses its converter by a switch of its own.
int Pick(HostType host)
{
    switch (host) {
    case HostType::Esx: return 1;
    case HostType::Win: return 2;
    default: return 0;
    }
}
