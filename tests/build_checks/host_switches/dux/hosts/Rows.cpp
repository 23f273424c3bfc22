// The platform table may switch on the host type: it is where the rows are.
int Row(HostType host)
{
    switch (host) {
    case HostType::Esx: return 1;
    default: return 0;
    }
}
