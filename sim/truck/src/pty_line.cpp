// Kept apart from <termios.h>: termios2 comes from the kernel's headers.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <trucksim/pty.h>

namespace trucksim {

void ptyLine(int fd, std::uint32_t* baud, Parity* parity)
{
    struct termios2 t { };
    if (ioctl(fd, TCGETS2, &t) != 0) {
        *baud = 0;
        *parity = Parity::None;
        return;
    }
    *baud = t.c_ospeed;
    if (t.c_cflag & CMSPAR)
        *parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        *parity = Parity::None;
}

} // namespace trucksim
