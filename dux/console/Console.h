// The console converter: its command flow, its convert command and the copy
// loop that writes one disk endpoint into another on the console.
#pragma once

#include "dux/console/CommandLineManager.h"
#include "dux/endpoints/IDisk.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where the console prints (standard output and error unless a test
// redirects them).
void SetConsoleStreams(FILE* out, FILE* err);
void ConsoleOut(const std::wstring& text);
void ConsoleErr(const std::wstring& text);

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

// Copies input into output with progress on the console; 0 or the status of
// the failed read, write or final flush (the output is then deleted).
// localPair: both are local image files (the chunk is the output's block).
// inputFile: the input's file when it is a local image, so that the holes of a
// raw or fixed image need not be read.
int ConsoleCopyImage(IDisk& input, IDisk& output, bool localPair, const std::wstring& inputFile = {});

struct PhysicalDriveEntry {
    int32_t number = 0;
    std::wstring model;
};
void ListPhysicalDrives(std::vector<PhysicalDriveEntry>& entries);

std::wstring GetNameAfterLastSlash(const std::wstring& path);

namespace CLI {
void PrintResultToLog(int status);
}

// The usage text and a line break, on standard output.
void PrintUsage();
