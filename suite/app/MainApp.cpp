/*
 * Brings up the monitoring suite: the locale and splash come first, then the command line is
 * parsed, then the main window is built and a project loaded if one was asked for. wxWidgets calls
 * OnInitCmdLine before OnCmdLineParsed, so the window's texts are made with the locale set. The
 * splash and the frame are raw pointers because wxWidgets destroys top-level windows itself.
 */
#include "suite/app/MainApp.h"

#include "suite/shell/src/CommandLine.h"
#include "suite/shell/src/Main_frame.h"

#include "suite/shell/images/splash.xpm"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/splash.h>

#include <string>

wxIMPLEMENT_APP(MainApp);

MainApp::MainApp() : m_logger("Application"), m_channelManager(tarnix::channel::ChannelManager::getInstance())
{
    m_logger.setGlobalLogLevel(tarnix::logging::Logger::LL_NORMAL);
}

MainApp::~MainApp() = default;

void MainApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    const wxCmdLineEntryDesc* table = suiteCommandLine();
    // English texts; the numbers stay in the "C" form (the catalogue of the
    // language is loaded when there is one).
    if (wxLocale::IsAvailable(wxLANGUAGE_ENGLISH))
        m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    // Init sets the C locale as a whole, so this must follow it.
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
    // The p switch wins over a file name; without either no project is loaded.
    if (parser.Found(wxT("p")))
        m_frame->loadLastProjectFile();
    else if (parser.GetParamCount() > 0)
        m_frame->loadProjectFile(parser.GetParam(0));
    SetTopWindow(m_frame);
    SetExitOnFrameDelete(true);
    return true;
}
