/* Part of the Win32 subset: everything is declared by windows.h. */
#include <windows.h>
