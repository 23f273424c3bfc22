// The layout editor's own pictures, each defined here once with external linkage.
#include "LayouterPictures.h"

#include "images/Copy.xpm"
#include "images/Delete.xpm"
#include "images/MoveDown.xpm"
#include "images/MoveLeft.xpm"
#include "images/MoveRight.xpm"
#include "images/MoveUp.xpm"
#include "images/layoutRunner.xpm"
