// A caller that chooses its page by a switch on the convert type (written with
// two spaces after "case", which the check reads as one).
inline int PageOf(int kind)
{
    switch (kind) {
    // clang-format off
    case  CONVERT_TYPE_ESXI_DISK: return 3;
    // clang-format on
    default: return 0;
    }
}
