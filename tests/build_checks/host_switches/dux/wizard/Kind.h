// A caller that chooses its page by a switch on the convert type.
inline int PageOf(int kind)
{
    switch (kind) {
    case CONVERT_TYPE_ESXI_DISK: return 3;
    default: return 0;
    }
}
