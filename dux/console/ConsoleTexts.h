// The console's fixed texts and keyword tables: the usage text, the commands,
// and the output file types (the host types are the platform table's
// keywords: FindPlatformByWord) with their image types.
#pragma once

#include "dux/texts/TextCodec.h"
#include "dux/formats/ImageFile.h"
#include "dux/hosts/Platforms.h"

#include <string>

// The usage text; every line ends with a line break.
extern const wchar_t* const kUsageText;

// The image type of an output file-type keyword (compared without regard to
// case); IMAGE_TYPE_UNKNOWN when the text is not a keyword.
ImageFileType ParseOutputFileType(const std::wstring& text);
