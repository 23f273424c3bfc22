// A switch over an image format stays: it is no host type.
const char* NameOf(int format)
{
    switch (format) {
    case 1: return "raw";
    case 13: return "qcow2";
    default: return "";
    }
}
