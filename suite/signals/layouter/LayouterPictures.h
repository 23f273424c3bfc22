#pragma once
// The pictures that only the layout editor uses, defined once
// (LayouterPictures.cpp). The kind pictures of its tools and tree are the
// signal windows' own (SignalPictures.h).

extern const char* const MoveDown_xpm[];
extern const char* const MoveUp_xpm[];
extern const char* const MoveRight_xpm[];
extern const char* const MoveLeft_xpm[];
extern const char* const Delete_xpm[];
extern const char* const Copy_xpm[];
extern const char* const layoutRunner_xpm[];
extern const char* const font_xpm[];
extern const char* const bold_xpm[];
extern const char* const italic_xpm[];
extern const char* const underline_xpm[];
extern const char* const undo_xpm[];
extern const char* const redo_xpm[];
extern const char* const preview_xpm[];
