#include "MainApp.h"

#include "Main_frame.h"

#include "../images/splash.xpm"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/splash.h>

#include <string>

wxIMPLEMENT_APP(MainApp);

namespace
{

wxCmdLineEntryDesc g_cmdLineDesc[4];
bool g_cmdLineFilled = false;

// The translated texts stay for the whole run: the table holds pointers.
const char* keep(const wxString& text)
{
    static std::string store[8];
    static int used = 0;
    store[used] = text.utf8_string();
    return store[used++].c_str();
}

} // namespace

const wxCmdLineEntryDesc* MainApp::commandLineTable()
{
    if (!g_cmdLineFilled) {
        g_cmdLineFilled = true;
        g_cmdLineDesc[0] = {wxCMD_LINE_PARAM, nullptr, nullptr, keep(_("config file")), wxCMD_LINE_VAL_STRING,
                            wxCMD_LINE_PARAM_OPTIONAL};
        g_cmdLineDesc[1] = {wxCMD_LINE_SWITCH, keep(_("p")), keep(_("prev")), keep(_("load previous config")),
                            wxCMD_LINE_VAL_NONE, 0};
        g_cmdLineDesc[2] = {wxCMD_LINE_SWITCH, keep(_("h")), keep(_("help")), keep(_("show this help")),
                            wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP};
        g_cmdLineDesc[3] = {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0};
    }
    return g_cmdLineDesc;
}

MainApp::MainApp()
    : m_logger("Application"), m_channelManager(tarnix::channel::ChannelManager::getInstance())
{
    m_logger.setGlobalLogLevel(tarnix::logging::Logger::LL_NORMAL);
}

MainApp::~MainApp() = default;

void MainApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    const wxCmdLineEntryDesc* table = commandLineTable();
    // English texts; the numbers stay in the "C" form (the catalogue of the
    // language is loaded when there is one).
    if (wxLocale::IsAvailable(wxLANGUAGE_ENGLISH))
        m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    setlocale(LC_NUMERIC, "C");

    wxImage::AddHandler(new wxXPMHandler);
    wxBitmap bitmap(splash_xpm);
    if (bitmap.IsOk()) {
        m_splash = new wxSplashScreen(bitmap, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 2000, nullptr, wxID_ANY,
                                      wxDefaultPosition, wxSize(320, 270), wxSIMPLE_BORDER | wxSTAY_ON_TOP);
        m_splash->Disable();
        m_splash->SetBackgroundColour(*wxWHITE);
    }
    wxYield();

    parser.SetLogo(_("Tessaloop - CANbus monitoring suite"));
    parser.SetDesc(table);
}

bool MainApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    m_frame = new Main_frame(nullptr);
    m_frame->Show();
    // Projects named with "p" or as a parameter are loaded once projects
    // are part of the program; until then they are passed over.
    (void)parser;
    SetTopWindow(m_frame);
    SetExitOnFrameDelete(true);
    return true;
}
