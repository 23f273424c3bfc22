// kvxConfEditor: the configuration editor as a program of its own. Without
// options it opens the editor window on the file named on its command line;
// with -a FILE it writes the detected interfaces to FILE and ends.
#include "ConfigFile.h"
#include "EditorFrame.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <clocale>
#include <cstdio>

class EditorApp : public wxApp {
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // The exit status of the automatic export, which ends before the main loop.
    static int s_exitStatus;

private:
    wxLocale m_locale;
};

int EditorApp::s_exitStatus = -1;

void EditorApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    {
        wxLogNull quiet; // a machine without an English locale keeps its own
        m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    std::setlocale(LC_NUMERIC, "C");
    static const wxCmdLineEntryDesc table[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "print out help", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_OPTION, "a", "auto", "create a config file with all available interfaces", wxCMD_LINE_VAL_STRING,
         0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "optionally input file", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(table);
    parser.SetLogo(wxString("\n") + kvxconf_program_name + " " + kvxconf_program_version);
}

bool EditorApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    wxString path;
    if (parser.Found("a", &path)) {
        ConfigFile config(path.utf8_string());
        if (!config.saveSystemToFile()) {
            s_exitStatus = 1;
            return false;
        }
        std::printf("System config has been written to: %s\n", path.utf8_string().c_str());
        std::fflush(stdout);
        s_exitStatus = 0;
        return false; // no window: the program ends here
    }
    const wxString input = parser.GetParamCount() > 0 ? parser.GetParam(0) : wxString();
    auto* frame = new EditorFrame(nullptr, wxString(kvxconf_program_name) + " " + kvxconf_program_version, 100, 100,
                                  600, 400, input, false, kvxconf_program_templates);
    SetTopWindow(frame);
    frame->SetIcon(frame->GetIcon());
    frame->SetStatusText(_("Ready"));
    frame->Show();
    return true;
}

int main(int argc, char** argv)
{
    wxApp::SetInstance(new EditorApp);
    const int status = wxEntry(argc, argv);
    return EditorApp::s_exitStatus >= 0 ? EditorApp::s_exitStatus : status;
}
