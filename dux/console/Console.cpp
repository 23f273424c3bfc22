#include "dux/console/Console.h"

#include "dux/console/CommandLine.h"
#include "dux/console/ConsoleTexts.h"
#include "dux/endpoints/BootRepair.h"
#include "dux/texts/Error.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Resources.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

FILE* g_out = stdout;
FILE* g_err = stderr;
int32_t g_comInitResult = 0;
int32_t g_comSecurityResult = 0;

void Write(FILE* stream, const std::wstring& text)
{
    // Line ends and tabs are the console's own, and so is a carriage return
    // that starts or ends the text (the percentage line); any other control
    // character (a terminal's escape, or a carriage return that would write
    // over the line, in a host's VM or disk name) is shown escaped, never
    // sent to the terminal.
    std::wstring shown;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        const bool ownReturn = c == L'\r' && (i == 0 || i + 1 == text.size());
        if ((c < 0x20 && c != L'\n' && c != L'\t' && !ownReturn) || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            shown.append(text, start, i - start);
            shown += Shown(std::wstring(1, c));
            start = i + 1;
        }
    }
    std::string bytes = dux_formats::WideToUtf8(start == 0 ? text : shown + text.substr(start));
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// The phrase, a line break, the usage text and a line break.
void PhraseAndUsage(const char* id)
{
    ConsoleOut(Phrase(id) + L"\n");
    PrintUsage();
}

std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, size_t(n));
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

void LogSystemVersion()
{
    utsname name;
    if (uname(&name) != 0)
        return;
    int major = 0, minor = 0, build = 0;
    std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build);
    report_error(LogLevel::Info, -1, "INFO: RunConsole: Version MajorVersion %d, MinorVersion %d, BuildNumber %d",
                 major, minor, build);
}

int ListCommand(const CCommandLineManager& table)
{
    std::wstring object = table.Value(L"object");
    if (object.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OBJECT1");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter must be object");
        return -1;
    }
    if (EqualsNoCase(object, L"ot_disks")) {
        std::vector<PhysicalDriveEntry> drives;
        std::vector<dux::Error> skipped;
        ListPhysicalDrives(drives, &skipped);
        if (drives.empty()) {
            // A listing that shows nothing is a failure, with its reasons.
            const std::wstring text =
                skipped.empty() ? L"No physical disk was found on this machine." : L"No physical disk could be opened:";
            ConsoleOut(text + L"\n");
            for (const dux::Error& error : skipped)
                ConsoleOut(dux::ShowError(L"", error));
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s %s", dux_formats::WideToUtf8(text).c_str(),
                         skipped.empty() ? "" : dux::LogText(L"", skipped.front()).c_str());
            return -1;
        }
        for (const auto& drive : drives)
            ConsoleOut(L"\\\\?\\PhysicalDrive" + std::to_wstring(drive.number) + L" \t " + Shown(drive.model) + L"\n");
        return 0;
    }
    if (EqualsNoCase(object, L"ot_volumes")) {
        PhysicalInfo::PhysicalDisksInfo info;
        info.InitDisks();
        for (const auto& [number, disk] : info.disks) {
            if (!disk)
                continue;
            for (const auto& [volumeName, volume] : disk->volumes) {
                std::wstring path = volume ? volume->name : std::wstring();
                ConsoleOut(L"Hard Disk" + std::to_wstring(number) + L" \t " + Shown(path) + L" \t " +
                           Shown(volumeName) + L"\n");
            }
        }
        return 0;
    }
    PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OBJECT2");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid object types does not finded ot_disks or ot_volumes");
    return -1;
}

int VersionCommand()
{
    ConsoleOut(L"Nimbrel Dux Converter Version: " + GetFileVersionString() +
               L"\nCopyright (C) Nimbrel. All rights reserved.\n");
    return 0;
}

// The password keys, each with the environment variable that can carry it
// and the keys that describe its host in the prompt.
const struct {
    const wchar_t* key;
    const char* variable;
    const wchar_t* type;
    const wchar_t* user;
    const wchar_t* address;
} kPasswordKeys[] = {
    {L"in_host_password", "DUX_IN_HOST_PASSWORD", L"in_host_type", L"in_host_username", L"in_host_address"},
    {L"out_host_password", "DUX_OUT_HOST_PASSWORD", L"out_host_type", L"out_host_username", L"out_host_address"},
};

void WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Asks on the terminal of standard input for one line, without echo. False
// when standard input is not a terminal or nothing could be read.
bool AskHidden(const std::string& prompt, std::string& line)
{
    line.clear();
    termios old{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &old) != 0)
        return false;
    int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    const int out = tty >= 0 ? tty : STDERR_FILENO;
    // Echo goes off (and what was typed before is dropped) before the prompt
    // shows: an answer typed as soon as the prompt is seen is neither echoed
    // nor lost.
    termios quiet = old;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK));
    quiet.c_lflag |= ICANON;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    WriteAll(out, prompt);
    bool got = false;
    for (char c;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got = true;
        if (c == '\n')
            break;
        line += c;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    WriteAll(out, "\n");
    if (tty >= 0)
        close(tty);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return got;
}

// A password not given as an item comes from its environment variable, or,
// for a host that is not local, from the terminal when standard input is one.
// Neither the value nor its length reaches the log.
void FillPasswords(CCommandLineManager& table)
{
    for (const auto& entry : kPasswordKeys) {
        if (!table.Value(entry.key).empty())
            continue;
        const char* given = getenv(entry.variable);
        std::string value = given ? given : "";
        if (value.empty()) {
            const Platform* host = FindPlatformByWord(table.Value(entry.type));
            if (host == nullptr || !host->connects())
                continue;
            std::string prompt = "Password of " + dux_formats::WideToUtf8(table.Value(entry.user)) + " on " +
                                 dux_formats::WideToUtf8(table.Value(entry.address)) + " (" +
                                 dux_formats::WideToUtf8(entry.key) + "): ";
            if (!AskHidden(prompt, value))
                continue;
            report_error(LogLevel::Info, -1, "INFO: RunConsole: %s read from the terminal",
                         dux_formats::WideToUtf8(entry.key).c_str());
        } else {
            report_error(LogLevel::Info, -1, "INFO: RunConsole: %s taken from %s",
                         dux_formats::WideToUtf8(entry.key).c_str(), entry.variable);
        }
        table.AddParametersForConvertCommand(std::wstring(entry.key) + L"=" + dux_formats::Utf8ToWide(value));
        std::fill(value.begin(), value.end(), '\0');
    }
}

// A refused item: the invalid-parameter line names it by its key (ItemName)
// or, where it has none, by its place; its text may hold a value (a password
// typed with a blank or a colon for its "="), and is never shown or logged.
// file: the job file whose line position is, empty for argument position of
// the command line.
int RefuseItem(const std::wstring& item, size_t position, const std::wstring& file)
{
    const std::wstring name = ItemName(item);
    const std::wstring shownFile = Shown(file);
    std::wstring shown;
    if (file.empty())
        shown = name.empty() ? L"item " + std::to_wstring(position) + L" of the command line" : name;
    else if (name.empty())
        shown = L"line " + std::to_wstring(position) + L" of " + shownFile;
    else
        shown = name + L" (" + shownFile + L", line " + std::to_wstring(position) + L")";
    ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L" " + shown + L"\n");
    PrintUsage();
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter %s",
                 dux_formats::WideToUtf8(shown).c_str());
    return -1;
}

// What the log may show of argument i of the command line: the command word
// or switch, a job file's name, or the item as LoggableItem gives it.
std::string LoggableArgument(const std::vector<std::wstring>& args, size_t i)
{
    static const wchar_t* const kWords[] = {L"convert", L"list", L"version", L"-c", L"-v"};
    if (i == 0 || (i == 2 && args[1] == L"-c"))
        return dux_formats::WideToUtf8(args[i]);
    if (i == 1)
        for (const wchar_t* word : kWords)
            if (EqualsNoCase(args[i], word))
                return dux_formats::WideToUtf8(args[i]);
    return LoggableItem(args[i]);
}

int ConvertCommand(const CCommandLineManager& table)
{
    if (!InitCoInitialize::Init())
        return -1;
    int result = RunConvert(table);
    // Releasing COM has nothing to release on this system.
    return result;
}

} // namespace

std::wstring CommandLineSecretNotice(const std::wstring& key)
{
    std::wstring variable;
    for (const auto& entry : kPasswordKeys)
        if (EqualsNoCase(key, entry.key))
            variable = dux_formats::Utf8ToWide(entry.variable) + L", ";
    return key + L" given on the command line can be read by other users in the process list while the program " +
           L"starts: " + variable + L"a job file (-c) or the prompt keep it out of the process list.\n";
}

void HideCommandLineSecrets(int argc, char** argv)
{
    // The argument vector is what /proc/<pid>/cmdline shows for the whole
    // run: a secret's value is blanked there once it has been copied (the
    // item keeps its key, so that callers' command lines keep their form).
    for (int i = 1; i < argc; ++i) {
        std::wstring item = dux_formats::Utf8ToWide(argv[i]);
        if (!IsSecretItem(item))
            continue;
        // After the "=", or, for an item typed without it (key:value), after
        // the known key it begins with; all of it where it has neither.
        char* equals = std::strchr(argv[i], '=');
        const std::wstring name = ItemName(item);
        char* value = equals ? equals + 1 : argv[i] + dux_formats::WideToUtf8(name).size();
        if (*value == '\0')
            continue;
        std::memset(value, 0, std::strlen(value));
        ConsoleErr(CommandLineSecretNotice(name.empty() ? L"item " + std::to_wstring(i) : name));
    }
}

void SetConsoleStreams(FILE* out, FILE* err)
{
    g_out = out ? out : stdout;
    g_err = err ? err : stderr;
}

std::wstring Shown(const std::wstring& outside)
{
    // The escaping keeps a final line end; a text put inside a line has none.
    std::wstring shown = nbl_logger::EscapeControls(outside);
    if (!shown.empty() && shown.back() == L'\n') {
        shown.pop_back();
        const bool withReturn = !shown.empty() && shown.back() == L'\r';
        if (withReturn)
            shown.pop_back();
        shown += withReturn ? L"\\r\\n" : L"\\n";
    }
    return shown;
}

void ConsoleOut(const std::wstring& text) { Write(g_out, text); }
void ConsoleErr(const std::wstring& text) { Write(g_err, text); }

void PrintUsage() { ConsoleOut(std::wstring(kUsageText) + L"\n"); }

namespace InitCoInitialize {

void SetResults(int32_t initResult, int32_t securityResult)
{
    g_comInitResult = initResult;
    g_comSecurityResult = securityResult;
}

// COM has no counterpart here; the two steps keep their messages for the
// failures a test injects.
bool Init()
{
    if (g_comInitResult < 0) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_INIT_COM") + L" " + std::to_wstring(g_comInitResult) + L"\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: InitCoInitialize::Init: Failed to initialize COM library. Error code = 0x%x",
                     unsigned(g_comInitResult));
        return false;
    }
    if (g_comSecurityResult < 0) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_INIT_COM_SECURITY") + L" " + std::to_wstring(g_comSecurityResult) +
                   L"\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: InitCoInitialize::Init: Failed to initialize COM security. Error code = 0x%x",
                     unsigned(g_comSecurityResult));
        return false;
    }
    return true;
}

} // namespace InitCoInitialize

int RunConsole(const std::wstring& commandLine) { return RunConsole(SplitCommandLine(commandLine)); }

int RunConsole(const std::vector<std::wstring>& args)
{
    LogSystemVersion();
    {
        // The logged command line leaves out every secret value.
        std::vector<std::wstring> shown;
        for (size_t i = 0; i < args.size(); ++i)
            shown.push_back(dux_formats::Utf8ToWide(LoggableArgument(args, i)));
        report_error(LogLevel::Info, -1, "INFO: RunConsole: %s",
                     dux_formats::WideToUtf8(JoinCommandLine(shown)).c_str());
    }

    CCommandLineManager table;
    if (args.size() < 2) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameters");
        return -1;
    }

    std::wstring command;
    if (args[1] == L"-c") {
        command = L"convert";
        std::wstring file = args.size() > 2 ? args[2] : std::wstring();
        CCommandLineManager::FileResult read;
        if (!file.empty())
            read = table.ReadConfigFile(dux_formats::WideToUtf8(file));
        if (!read.opened) {
            const dux::Error error = file.empty() ? dux::Error(-1, L"-c needs the name of a job file")
                                                  : dux::SystemError(-1, L"cannot read " + file, read.error);
            ConsoleOut(dux::ShowError(Phrase("IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN") + L" - " + Shown(file), error));
            PrintUsage();
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Unable to open file - %s",
                         dux::LogText(L"", error).c_str());
            return -1;
        }
        if (!read.refusal.empty()) {
            const dux::Error error(-1, read.refusal);
            ConsoleOut(dux::ShowError(Phrase("IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN") + L" - " + Shown(file), error));
            PrintUsage();
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", dux::LogText(L"", error).c_str());
            return -1;
        }
        if (read.badLine != 0) {
            // A line that is not an item stops the command: running with the
            // defaults of every later key would convert something else.
            return RefuseItem(read.badItem, read.badLine, file);
        }
        // Items after the file are taken as on the command line, after the
        // file's: a later item for a key replaces the file's value.
        for (size_t i = 3; i < args.size(); ++i)
            if (!table.AddParametersForConvertCommand(args[i]))
                return RefuseItem(args[i], i, L"");
    } else if (args[1] == L"-v") {
        command = L"version";
    } else {
        command = args[1];
        for (size_t i = 2; i < args.size(); ++i)
            if (!table.AddParametersForConvertCommand(args[i]))
                return RefuseItem(args[i], i, L"");
    }

    if (EqualsNoCase(command, L"list"))
        return ListCommand(table);
    if (EqualsNoCase(command, L"version"))
        return VersionCommand();
    if (command == L"convert") {
        FillPasswords(table);
        return ConvertCommand(table);
    }
    PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_COMMAND");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid commands does not finded convert or list");
    return -1;
}

int ConsoleMain(int argc, char** argv)
{
    // A file-size limit (ulimit -f) makes the write that passes it fail with
    // "File too large", which the run reports and cleans up after, instead of
    // ending the process with no word.
    signal(SIGXFSZ, SIG_IGN);
    InstallBootRepair();
    nbl_logger::CreateLogger();
    if (nbl_logger::Logger* logger = nbl_logger::GetLogger()) {
        // The log goes to a descriptor of its own: standard error stays the
        // console's, for the failure lines.
        int spare = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (spare >= 0)
            logger->SetStdHandleId(spare);
    }
    nbl_logger::OpenLogFile("DuxConsole_Log");
    if (nbl_logger::Logger* logger = nbl_logger::GetLogger(); logger && logger->GetKeepCount() != 10) {
        logger->SetKeepCount(10);
        // Off the copy's path: the old logs go on the logger's thread.
        nbl_logger::DeleteOldLogFilesLater(logger, 10);
    }
    std::string logPath = nbl_logger::GetLogFilePath();
    const std::wstring logProblem = dux_formats::Utf8ToWide(logPath.empty() ? nbl_logger::GetLogProblem() : "");

    std::string libraryFolder = ProgramFolder() + "/lib";
    setenv("DUX_LIBRARY_DIR", libraryFolder.c_str(), 0);
    report_error(LogLevel::Info, -1, "INFO: main: SetDllDirectory: %s", libraryFolder.c_str());
    uint16_t version[4];
    if (GetFileVersionParts(version))
        report_error(LogLevel::Info, -1, "INFO: main: File Version: %d.%d.%d.%d", version[0], version[1], version[2],
                     version[3]);

    if (LoadDefaultPhrases())
        report_error(LogLevel::Info, -1, "INFO: main: Load language IDR_XML_ENGLISH");
    SetPhraseResolver([](const char* id) { return Phrase(id); });

    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(dux_formats::Utf8ToWide(argv[i]));
    HideCommandLineSecrets(argc, argv);
    int result = RunConsole(args);

    nbl_logger::DestroyLogger();
    // Without a log file there is nothing to point at: the run says so.
    if (result != 0 && !logPath.empty())
        ConsoleOut(L"the log file get be found at " + Shown(dux_formats::Utf8ToWide(logPath)) + L"\n");
    else if (result != 0)
        ConsoleOut(L"No log file was written: " + Shown(logProblem) + L"\n");
    return result;
}
