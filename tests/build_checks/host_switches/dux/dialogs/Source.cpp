// Below the programs, a dialog that maps a source VM's platform stays.
int ControllersOf(int type)
{
    switch (type) {
    case VMConverter::HYPER_V: return 2;
    default: return 1;
    }
}
