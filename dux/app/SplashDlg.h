// The splash shown for a second before the wizard: dialog 345, one picture
// covering it.
#pragma once

#include <afxwin.h>

class CSplashDlg : public CDialog {
public:
    CSplashDlg();
    ~CSplashDlg() override;

    // Creates the splash modeless without a parent, shows and paints it once,
    // waits on the event for waitMs without pumping messages, hides and
    // destroys it.
    void ShowFor(unsigned waitMs);

    BOOL OnInitDialog() override;

private:
    void* m_event; // manual-reset, never signalled: the wait lasts its time-out
    CBitmap m_bitmap;
};
