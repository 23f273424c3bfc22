// The windowed converter's application: the start-up, then the wizard run
// modally; the process ends when the wizard closes (by the stop signal that
// closed it, if one did).
#include "dux/app/SplashDlg.h"
#include "dux/app/StartUp.h"
#include "dux/app/StopSignals.h"
#include "dux/app/Wizard.h"

#include <afxwin.h>

class CDux_ConverterApp : public CWinApp {
public:
    CDux_ConverterApp() : m_mutex(CreateProgramMutex()) { }

    BOOL InitInstance() override
    {
        StartUpFailure failure;
        if (!InitConverter(failure)) {
            MessageBoxA(nullptr, failure.text.c_str(), failure.caption.c_str(), MB_ICONERROR);
            return FALSE;
        }
        return CWinApp::InitInstance();
    }

    int Run() override
    {
        std::wstring title = ConverterTitle();
        CPS_Dux_Converter sheet(title.c_str());
        m_pMainWnd = &sheet;
        CSplashDlg splash;
        splash.ShowFor(1000);
        sheet.DoModal();
        m_pMainWnd = nullptr;
        EndByWizardStopSignal();
        return 0;
    }

private:
    void* m_mutex; // open for the life of the process
};

CDux_ConverterApp theApp;
