// The entry of a framework program: the application object does the rest.
#include <afxwin.h>

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
