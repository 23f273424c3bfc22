// The application object of the monitoring suite: command line, locale,
// splash picture and the main window.
#pragma once

#include "SingletonAccessor.h"
#include "channel/ChannelManager.h"
#include "logging/Logger.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>

class Main_frame;
class wxSplashScreen;

class MainApp : public wxApp {
public:
    MainApp();
    ~MainApp() override;

    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    tarnix::logging::Logger m_logger;
    tarnix::SingletonAccessor<tarnix::channel::ChannelManager> m_channelManager;
    wxLocale m_locale;
    wxSplashScreen* m_splash = nullptr;
    Main_frame* m_frame = nullptr;
};

wxDECLARE_APP(MainApp);
