// The simulated VirtualBox web service as its own program for the window
// tests (its server and the ESXi client of the window share generated
// names, so the two cannot live in one program): started on a free port
// with a machine "src" holding one medium, pointed at by VBOXBRIDGE_PORT,
// stopped at the end. VBOXWEB_PROGRAM names the program.
#pragma once

#include "dux/app/HostResource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/job/tests/job_testing.h"

#include <w32/testing.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where the service's machine "src" keeps its system disk.
inline const char* const kVBoxSystemDisk = "C:\\Users\\vbox\\VirtualBox VMs\\src\\system.vdi";

class VBoxWebProgram {
public:
    // The medium at location holds bytes; extra: further options (faults).
    bool Start(const std::string& dir, const std::string& location, const std::string& bytes,
               const std::string& extra = "")
    {
        m_dir = dir;
        const std::string file = dir + "/medium.raw";
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const std::string port =
            ShellOutput(std::string("'") + VBOXWEB_PROGRAM + "' start --port 0 --dir '" + dir + "' --medium '" +
                        location + "=" + file + "' --machine 'src=" + location + "' " + extra);
        m_started = std::atoi(port.c_str()) > 0;
        if (m_started)
            m_port =
                std::make_unique<w32::testing::ScopedEnv>("VBOXBRIDGE_PORT", std::to_string(std::atoi(port.c_str())));
        return m_started;
    }
    // The machine "src" with one medium a slot, in this order (unit 0 first),
    // each medium at its location holding its bytes.
    bool StartMachine(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& media,
                      const std::string& extra = "")
    {
        m_dir = dir;
        std::string options, machine;
        for (size_t i = 0; i < media.size(); ++i) {
            const std::string file = dir + "/medium" + std::to_string(i) + ".raw";
            std::ofstream(file, std::ios::binary)
                .write(media[i].second.data(), std::streamsize(media[i].second.size()));
            options += " --medium '" + media[i].first + "=" + file + "'";
            machine += (i ? "|" : "") + media[i].first;
        }
        const std::string port = ShellOutput(std::string("'") + VBOXWEB_PROGRAM + "' start --port 0 --dir '" + dir +
                                             "'" + options + " --machine 'src=" + machine + "' " + extra);
        m_started = std::atoi(port.c_str()) > 0;
        if (m_started)
            m_port =
                std::make_unique<w32::testing::ScopedEnv>("VBOXBRIDGE_PORT", std::to_string(std::atoi(port.c_str())));
        return m_started;
    }
    ~VBoxWebProgram()
    {
        if (m_started)
            ShellOutput(std::string("'") + VBOXWEB_PROGRAM + "' stop --dir '" + m_dir + "'");
    }

private:
    std::string m_dir;
    bool m_started = false;
    std::unique_ptr<w32::testing::ScopedEnv> m_port;
};

// From the first page to the source VM page of the program's service.
inline void ToVBoxSourceVms(CPS_Dux_Converter* sheet)
{
    namespace t = mfc::testing;
    t::Click(sheet->GetActivePage(), IDC_RADIO_8); // VirtualBox
    sheettest::Next(sheet);
    CWnd* page = sheet->GetActivePage();
    t::SetText(page, IDC_VBOX_HOST, L"127.0.0.1");
    t::SetText(page, IDC_VBOX_USER, L"vbox");
    t::SetText(page, IDC_VBOX_PASSWORD, L"secret");
    sheettest::Next(sheet);
    ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
}
