/*
 * Prepares the process for the wizard: logging, library folder, phrases, COM results and the
 * conversion registrations. SetComResults stores the codes handed to it, and InitConverter judges
 * them later, once the log and the phrases for an error text are ready. SetComResults therefore
 * has to run before InitConverter, or the initial zeros pass as success. On a COM failure the
 * StartUpFailure carries text and caption back, and the registrations are skipped.
 */
#include "dux/app/StartUp.h"

#include "dux/endpoints/BootRepair.h"
#include "dux/texts/Logger.h"
#include "dux/flows/CloudJob.h"
#include "dux/flows/EsxiJob.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"
#include "dux/texts/Resources.h"
#include "dux/texts/TextCodec.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int32_t g_comInitResult = 0;
int32_t g_comSecurityResult = 0;

// The program's folder: its module path (520 characters) cut at the last separator.
std::string ProgramFolder()
{
    char path[520];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that fills the buffer may be cut short, so it is dropped; with no separator to find,
    // the folder becomes ".".
    std::string text(path, n < sizeof path ? n : 0);
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string NarrowPhrase(const char* id)
{
    // A missing phrase gives an empty string, since a std::string cannot be built from null.
    const char* text = LanguageManagerA::GetInstance().GetText(id);
    return text ? text : "";
}

// Logs the failure, fills the structure, and returns false so that InitConverter can return the
// call itself.
bool ComFailed(int32_t code, const char* phrase, const char* what, StartUpFailure& failure)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s Error code = 0x%x", NarrowPhrase(phrase).c_str(), unsigned(code));
    report_error(LogLevel::Error, -1,
                 "ERROR: CDux_ConverterApp::InitInstance: Failed to initialize %s. Error code = 0x%x", what,
                 unsigned(code));
    failure.text = text;
    failure.caption = NarrowPhrase("IDS_IMAGE_CONVERTER_ERROR_START");
    return false;
}

} // namespace

// The Global prefix makes the name common to all sessions, and FALSE means the creator does not
// take ownership.
void* CreateProgramMutex() { return CreateMutexA(nullptr, FALSE, "Global\\7A907711-98BB-44C6-898E-FA15F2C2C68C"); }

void SetComResults(int32_t initResult, int32_t securityResult)
{
    g_comInitResult = initResult;
    g_comSecurityResult = securityResult;
}

bool InitConverter(StartUpFailure& failure)
{
    // Opening the log may alter errno, so the value found on entry is put back afterwards.
    int saved = errno;
    nbl_logger::CreateLogger();
    nbl_logger::OpenLogFile("Dux_Log");
    if (nbl_logger::Logger* logger = nbl_logger::GetLogger(); logger && logger->GetKeepCount() != 10) {
        logger->SetKeepCount(10);
        nbl_logger::DeleteOldLogFiles(logger, 10);
    }
    errno = saved;

    // Libraries loaded later by file name alone are found in lib/ beside the program.
    std::string libraryFolder = ProgramFolder() + "/lib";
    // The final 0 keeps a DUX_LIBRARY_DIR that is already set in the environment.
    setenv("DUX_LIBRARY_DIR", libraryFolder.c_str(), 0);
    report_error(LogLevel::Info, -1, "INFO: CDux_ConverterApp::InitInstance: SetDllDirectory: %s",
                 libraryFolder.c_str());
    std::string version;
    for (wchar_t c : GetFileVersionString())
        version += char(c);
    report_error(LogLevel::Info, -1, "INFO: CDux_ConverterApp::InitInstance: File Version: %s", version.c_str());

    if (LoadDefaultPhrases())
        report_error(LogLevel::Info, -1, "INFO: CDux_ConverterApp::InitInstance: Load language IDR_XML_ENGLISH");
    report_error(LogLevel::Info, -1, "INFO: CDux_ConverterApp::InitInstance: Set current language English");
    // The narrow table is made current by its load, at its first use.
    LanguageManager::GetInstance().SetDefaultLanguage();

    // Negative codes are failures; a positive success code such as S_FALSE, which is 1, passes.
    if (g_comInitResult < 0)
        return ComFailed(g_comInitResult, "IDS_IMAGE_CONVERTER_ERROR_INIT_COM", "COM library", failure);
    if (g_comSecurityResult < 0)
        return ComFailed(g_comSecurityResult, "IDS_IMAGE_CONVERTER_ERROR_INIT_COM_SECURITY", "COM security", failure);

    RegisterPlatformConversions();
    RegisterEsxiConversions();
    RegisterCloudConversions();
    InstallBootRepair();
    // A cloud whose storage accounts' blob endpoints end in a suffix of their
    // own (DUX_AZURE_BLOB_SUFFIX): the job and the Azure disk endpoint read
    // it alike (ParseAzureBlobAddress).
    if (const char* suffix = std::getenv("DUX_AZURE_BLOB_SUFFIX"); suffix && *suffix)
        report_error(LogLevel::Info, -1, "INFO: CDux_ConverterApp::InitInstance: Azure blob endpoint suffix %s",
                     suffix);
    return true;
}

std::wstring ConverterTitle() { return Phrase("IDS_IMAGE_CONVERTER_WIZARD") + L" (" + GetFileVersionString() + L")"; }
