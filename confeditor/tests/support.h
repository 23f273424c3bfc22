// Shared helpers of the editor's tests: a private folder for the registry,
// devices and files, the drivers' registry maps and a PCI card as the
// drivers leave them, and a prompter that answers from a script.
#pragma once

#include "Prompter.h"

#include <windows.h>
#include <w32/device_server.h>
#include <w32/testing.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace conftest
{

// Points every Windows location into a fresh temporary folder (once per
// process, before the first Win32 call; w32/testing.h) with a files/ folder
// for the tests' own files, and returns it.
const std::string& folder();
// Removes that folder with everything in it (at the end of a test program).
void removeFolder();

using w32::testing::readFile;
using w32::testing::writeFile;

// Replaces the last "dd.mm.yyyy - hh:mm" of every line by "<time>".
std::string maskTimes(const std::string& text);

// The USB driver's map: the key with its bookkeeping value, then one value
// per adapter serial number.
void writeUsbMap(const std::vector<std::string>& serials, bool bookkeepingFirst = true);
void removeKey(const char* subKey);
void writeKey(const char* subKey, const std::vector<std::string>& valueNames);

// A PCI card served as "\\.\kvxpcidevN" answering the device-parameter
// request with its bus and slot numbers and present controllers.
class PciCard {
public:
    PciCard(int board, DWORD bus, DWORD slot, std::vector<int> controllers);
    ~PciCard();
    PciCard(const PciCard&) = delete;
    PciCard& operator=(const PciCard&) = delete;

private:
    static void dispatch(void* context, W32_DEVICE_REQUEST* request);
    W32_DEVICE_SERVER* m_server = nullptr;
    unsigned char m_record[36] = {};
};

// Answers message boxes from a queue (wxYES, wxNO, wxOK; an empty queue
// answers wxNO) and file choosers likewise (empty: cancelled); keeps what
// was asked.
class ScriptedPrompter : public confeditor::Prompter {
public:
    ScriptedPrompter();
    ~ScriptedPrompter() override;
    int message(const wxString& text, const wxString& caption, long style, wxWindow* parent) override;
    wxString chooseFile(wxWindow* parent, const wxString& title, const wxString& folder, const wxString& file,
                        const wxString& extension, const wxString& filter, long style) override;

    std::deque<int> answers;
    std::deque<wxString> files;
    struct Asked {
        std::string text;
        std::string caption;
        long style;
    };
    std::vector<Asked> asked;
    std::vector<std::string> chooserFolders;

private:
    confeditor::Prompter* m_previous;
};

} // namespace conftest
