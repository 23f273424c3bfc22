/*
 * Gives the tests a folder of their own, registry entries, a simulated PCI card and scripted
 * answers in place of dialogs. The registry and card helpers call folder() first, so the process's
 * own locations are set up before they touch anything. PciCard and ScriptedPrompter work through
 * their lifetime: the constructor puts them in place and the destructor takes them out again.
 */
#include "support.h"

#include <w32/device_server.h>
#include <w32/testing.h>
#include <winreg.h>

#include <wx/msgdlg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace conftest
{

const std::string& folder()
{
    // Runs once, at the first call. Later calls give the same path and do not create the folder
    // again, even after removeFolder().
    static const std::string dir = [] {
        const auto& locations = w32::testing::processLocations("confeditor");
        std::filesystem::create_directories(locations.root() + "/files");
        return locations.root();
    }();
    return dir;
}

void removeFolder()
{
    // Taking the error code keeps a failed removal from throwing at the end of the test run.
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

std::string maskTimes(const std::string& text)
{
    // Matches two, two and four digits joined by dots, then " - " and a time without seconds. The
    // text around it stays, including a blank that follows.
    static const std::regex time(R"(\d\d\.\d\d\.\d\d\d\d - \d\d:\d\d)");
    return std::regex_replace(text, time, "<time>");
}

void removeKey(const char* subKey)
{
    folder();
    // The result is ignored, as the key may not exist.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, subKey);
}

void writeKey(const char* subKey, const std::vector<std::string>& valueNames)
{
    folder();
    // Creating a key that exists would merely open it with its old values, so it is removed first.
    removeKey(subKey);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("RegCreateKeyExA");
    // Values are numbered in the order given: {"first", "0x300"} stores 0 and 1.
    DWORD number = 0;
    for (const std::string& name : valueNames) {
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        ++number;
    }
    RegCloseKey(key);
}

void writeUsbMap(const std::vector<std::string>& serials, bool bookkeepingFirst)
{
    // The place in the list decides the number: with one serial, "_SerialNumbers" gets 0 if it
    // comes first and 1 if it comes last.
    std::vector<std::string> names = serials;
    if (bookkeepingFirst)
        names.insert(names.begin(), "_SerialNumbers");
    else
        names.push_back("_SerialNumbers");
    writeKey("SYSTEM\\CurrentControlSet\\Services\\kvxusb\\devnum", names);
}

PciCard::PciCard(int board, DWORD bus, DWORD slot, std::vector<int> controllers)
{
    folder();
    // Stores v as four bytes, lowest first, at byte 4 * field: field 2 fills bytes 8 to 11.
    auto put = [this](int field, DWORD v) {
        for (int i = 0; i < 4; ++i)
            m_record[4 * field + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(2, bus);
    put(3, slot);
    // Channel c is marked in field 5 + c, so {0, 2} sets fields 5 and 7. The numbers must stay
    // small enough for the record.
    for (int c : controllers)
        put(5 + c, 1);
    const std::string name = "kvxpcidev" + std::to_string(board);
    // The record is complete before the server starts, because requests may arrive from then on.
    m_server = W32CreateDeviceServer(name.c_str(), &PciCard::dispatch, this);
    if (!m_server)
        throw std::runtime_error("W32CreateDeviceServer");
}

PciCard::~PciCard() { W32DeleteDeviceServer(m_server); }

void PciCard::dispatch(void* context, W32_DEVICE_REQUEST* request)
{
    auto* card = static_cast<PciCard*>(context);
    // Requests other than I/O controls succeed without data.
    if (request->MajorFunction != W32_DEVICE_IOCTL) {
        W32CompleteDeviceRequest(request, STATUS_SUCCESS, 0, 0);
        return;
    }
    // The driver fails the request for any other code or output size.
    if (request->IoControlCode != 0x222080 || request->OutputLength != sizeof card->m_record) {
        W32CompleteDeviceRequest(request, STATUS_INVALID_PARAMETER, 0, 0);
        return;
    }
    // The check above has made sure that the caller's buffer has exactly the size of the record.
    std::memcpy(request->Buffer, card->m_record, sizeof card->m_record);
    W32CompleteDeviceRequest(request, STATUS_SUCCESS, sizeof card->m_record, sizeof card->m_record);
}

// Remembers the prompter it replaces. Nested objects must therefore go in reverse order, or an old
// pointer would be installed again.
ScriptedPrompter::ScriptedPrompter() : m_previous(confeditor::setPrompter(this)) { }

ScriptedPrompter::~ScriptedPrompter() { confeditor::setPrompter(m_previous); }

int ScriptedPrompter::message(const wxString& text, const wxString& caption, long style, wxWindow*)
{
    asked.push_back({text.utf8_string(), caption.utf8_string(), style});
    // With no answer left a yes/no question gets No, so an unexpected question does not confirm
    // anything; other messages get OK.
    if (answers.empty())
        return (style & wxYES_NO) ? wxNO : wxOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

wxString ScriptedPrompter::chooseFile(wxWindow*, const wxString&, const wxString& folder, const wxString&,
                                      const wxString&, const wxString&, long)
{
    // The folder is recorded even when no file is scripted; the empty result then stands for a
    // cancelled dialog.
    chooserFolders.push_back(folder.utf8_string());
    if (files.empty())
        return wxString();
    const wxString f = files.front();
    files.pop_front();
    return f;
}

} // namespace conftest
