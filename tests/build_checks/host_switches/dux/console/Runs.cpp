// A program that writes a whole VM by a switch on the row's run, one per
// target host.
int Write(const Platform& target)
{
    switch (target.wholeVm) {
    case WholeVmRun::Upload: return 1;
    default: return 0;
    }
}
