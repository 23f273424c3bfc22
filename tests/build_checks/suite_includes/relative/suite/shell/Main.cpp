// a picture by a relative path
#include "../kit/images/icon.xpm"
