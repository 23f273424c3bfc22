/*
 * Shows a generated picture for a fixed time and blocks the calling thread meanwhile. ShowFor
 * creates the window, which runs OnInitDialog to draw the gradient into m_bitmap. The bitmap is a
 * member because the picture control shows it until the window is destroyed.
 */
#include "dux/app/SplashDlg.h"

#include "dux/app/Wizard.h"
#include "dux/app/resource.h"

#include <windows.h>

#include <algorithm>
#include <vector>

CSplashDlg::CSplashDlg() : CDialog(IDD_SPLASH), m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    RegisterPageTemplates();
}

CSplashDlg::~CSplashDlg()
{
    if (m_event)
        CloseHandle(m_event);
}

BOOL CSplashDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    // The picture: a blue gradient with a light band, made at the dialog's size.
    CRect client;
    GetClientRect(&client);
    const int cx = std::max(1, int(client.Width())), cy = std::max(1, int(client.Height()));
    std::vector<COLORREF> pixels(size_t(cx) * size_t(cy));
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // With cy at 240, shade runs from 40 in the top row to 199 in the bottom row.
            int shade = 40 + (160 * y) / cy;
            bool band = y > cy * 2 / 3 && y < cy * 2 / 3 + 12;
            pixels[size_t(y) * size_t(cx) + size_t(x)] = band ? RGB(240, 240, 250) : RGB(shade / 4, shade / 2, shade);
        }
    if (m_bitmap.CreateBitmap(cx, cy, 1, 32, pixels.data()))
        if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_SPLASH_PICTURE)))
            picture->SetBitmap(m_bitmap);
    return result;
}

void CSplashDlg::ShowFor(unsigned waitMs)
{
    if (!Create(IDD_SPLASH, nullptr))
        return;
    ShowWindow(SW_SHOW);
    // Paints at once; the wait below pumps no messages, so a queued WM_PAINT would come too late.
    UpdateWindow();
    if (m_event)
        WaitForSingleObject(m_event, waitMs);
    ShowWindow(SW_HIDE);
    DestroyWindow();
}
