// The cancel event of a creation is a Win32 event of the platform layer; this
// unit keeps its header away from the image classes.
#include <windows.h>

bool VmwareCancelSignalled(void* cancelEvent)
{
    return cancelEvent != nullptr && WaitForSingleObject(static_cast<HANDLE>(cancelEvent), 0) == WAIT_OBJECT_0;
}
