// A caller that reads the row: what the row answers is compared, no host type.
int Pick(HostType host)
{
    const Platform* row = FindPlatform(host);
    return row != nullptr && row->consoleTarget == ConsoleTarget::NewDiskOfVm ? 1 : 0;
}
