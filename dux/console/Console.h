// The console converter: its command flow, its convert command and the copy
// loop that writes one disk endpoint into another on the console.
#pragma once

#include "dux/console/CommandLineManager.h"
#include "dux/endpoints/IDisk.h"
#include "dux/texts/Error.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

struct Platform;

// Where the console prints (standard output and error unless a test
// redirects them).
void SetConsoleStreams(FILE* out, FILE* err);
// A carriage return passes only as the first or last character of a text
// (the percentage line's own); any other, and every other control character
// but line ends and tabs, is shown escaped.
void ConsoleOut(const std::wstring& text);
void ConsoleErr(const std::wstring& text);
// A text from outside the program (a file, VM, disk or host name, a host's
// answer) as it is put into a console line: every control character, line
// ends and carriage returns too, shown escaped ("\n", "\r", "\x1b"), so
// that it can neither end the line nor write over it.
std::wstring Shown(const std::wstring& outside);

// Runs one command; the result is the process exit status (-1 reads 255).
// args[0] is the program path.
int RunConsole(const std::vector<std::wstring>& args);
// The same for a whole command line, split by the Windows rules.
int RunConsole(const std::wstring& commandLine);

// The process start of the console (log, library folder, phrases, command).
int ConsoleMain(int argc, char** argv);
// Blanks the value of every secret item in argv (what the process list
// shows), saying on standard error for each how to keep it out of the list.
void HideCommandLineSecrets(int argc, char** argv);
// That line for the key of one secret item.
std::wstring CommandLineSecretNotice(const std::wstring& key);

namespace InitCoInitialize {
bool Init();
// Test hook: the result codes the two initialisation calls give (0 = success).
void SetResults(int32_t initResult, int32_t securityResult);
} // namespace InitCoInitialize

// The convert command (sources, targets, create and copy).
int RunConvert(const CCommandLineManager& table);
// The same over a table of platform rows of the caller's (a test's).
int RunConvert(const CCommandLineManager& table, std::span<const Platform> rows);

// Copies input into output with progress on the console; 0, or 3 for a failed
// read and 4 for a failed write or final flush (the output is then deleted;
// the image's own status is in the reason printed).
// localPair: both are local image files (the chunk is the output's block).
// inputFile: the input's file when it is a local image, so that the holes of a
// raw or fixed image need not be read.
// A copy a stop signal ends (ConsoleStopRequested, polled before every chunk)
// fails as a write and deletes its output.
int ConsoleCopyImage(IDisk& input, IDisk& output, bool localPair, const std::wstring& inputFile = {});
// True once a stop signal (SIGINT, SIGTERM, SIGHUP) came while a whole-VM run
// catches them; the run then cleans up what it made and ends by the signal.
bool ConsoleStopRequested();

struct PhysicalDriveEntry {
    int32_t number = 0;
    std::wstring model;
};
// Appends the drives that open; skipped, when given, receives why each
// drive that does not open was left out.
void ListPhysicalDrives(std::vector<PhysicalDriveEntry>& entries, std::vector<dux::Error>* skipped = nullptr);

std::wstring GetNameAfterLastSlash(const std::wstring& path);

namespace CLI {
void PrintResultToLog(int status);
}

// The usage text and a line break, on standard output.
void PrintUsage();
