// A window that keeps an enumeration of hosts of its own and picks the
// next page by a switch on the target kind's numbers.
enum class Host { ESXi, HyperV };

int PageOf(Host host)
{
    switch (host) {
    case Host::ESXi: return 3;
    case Host::HyperV: return 4;
    }
    return 0;
}

int NextOf(int outputKind)
{
    switch (outputKind) {
    case 5:
    case 6: return 22;
    default: return 0;
    }
}
