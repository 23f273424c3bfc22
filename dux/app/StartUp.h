// The windowed converter's start-up before its window: the named mutex that
// marks the running program, the logger, the library folder, the phrase
// tables, COM and the platforms' conversions, and the window title.
#pragma once

#include <cstdint>
#include <string>

// "Global\7A907711-98BB-44C6-898E-FA15F2C2C68C", created not owned; a second
// instance opens the same mutex and starts normally.
void* CreateProgramMutex();

// COM has no counterpart here: its two steps succeed unless a test sets a
// failure code (negative) for them.
void SetComResults(int32_t initResult, int32_t securityResult);

// The message box of a failed start.
struct StartUpFailure {
    std::string text;
    std::string caption;
};

// The start-up in its order: the logger keeping the newest ten logs, the
// library folder ("lib" beside the program), the file version, the English
// phrases in both managers, COM, then the platforms' conversions and the
// boot repair. False (with the message to show) ends the program.
bool InitConverter(StartUpFailure& failure);

// "<product phrase> (<file version>)".
std::wstring ConverterTitle();
