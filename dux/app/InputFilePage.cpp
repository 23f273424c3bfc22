// The input file page (eInputFile): a local image file as the source; its
// format and size, or why it does not open.
#include "dux/app/LocalPages.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/Wizard.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <afxdlgs.h>

#include <cwchar>

namespace {

// A browsed or typed path ends in checkPath, which opens the file and puts its sizes and format
// into the sheet's state. Next is enabled only when that check returns 0, so onNext does not test
// the file again.
class CPPInputFile : public ICPPage {
public:
    CPPInputFile() : ICPPage(IDD_FILE, eInputFile) { }

    void setTexts() override
    {
        SetFilePageTexts(*this);
        // A path can be typed as well as chosen: each change is checked as a
        // chosen file is.
        if (auto* path = static_cast<CEdit*>(GetDlgItem(IDC_FILE_PATH)))
            path->SetReadOnly(FALSE);
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        // Back alone is the starting state; an empty box, or a path with no dot in it, leaves it
        // so.
        SetButtons(sheet, PSWIZB_BACK);
        CString path;
        GetDlgItemText(IDC_FILE_PATH, path);
        std::wstring text(path.GetString());
        size_t dot = text.rfind(L'.');
        // A path still in the box from an earlier visit is checked again on entry, so Next follows
        // the file as it is now.
        if (dot != std::wstring::npos)
            SetButtons(sheet,
                       checkFile(sheet, text, text.substr(dot + 1)) == 0 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
        SetHeaderTitle(sheet, "IDS_CONVERTER_INPUT_FILE_TITLE");
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        CString path;
        GetDlgItemText(IDC_FILE_PATH, path);
        // Only the path is stored here; the sizes and the format reach the state through
        // checkPath.
        sheet.m_state.m_strInputPath = path.GetString();
        return eLocationTo;
    }

    int checkFile(CPS_Dux_Converter& sheet, const std::wstring& path, const std::wstring& extension)
    {
        // Writing the edit box raises EN_CHANGE during the call, which runs OnPathChange. The flag
        // makes that handler return, so the file is opened once, by the checkPath call below.
        m_settingPath = true;
        SetDlgItemText(IDC_FILE_PATH, path.c_str());
        m_settingPath = false;
        return checkPath(sheet, path, extension);
    }

    // Checks without writing the path box. OnPathChange needs this form, because setting the text
    // while the user types would move the caret.
    int checkPath(CPS_Dux_Converter& sheet, const std::wstring& path, const std::wstring& extension)
    {
        // Cleared before the check, so a file that fails leaves sizes of 0 and not those of the
        // file before it.
        sheet.m_state.m_ullInputUsedSize = 0;
        sheet.m_state.m_ullInputSize = 0;
        InputFileCheck check = CheckInputFile(path, extension);
        if (check.status == 0 && check.typeKnown) {
            sheet.m_state.m_ullInputUsedSize = check.used;
            sheet.m_state.m_ullInputSize = check.size;
            sheet.m_state.m_inputImageFormat = check.type;
        }
        SetDlgItemText(IDC_FILE_INFO, check.text.c_str());
        return check.status;
    }

protected:
    afx_msg void OnButtonBrowseClick()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        wchar_t filter[1024];
        // The filter is a row of label|pattern pairs closed by a double bar. Its eight %ls take
        // the eight phrases in order, so a new pair needs its phrase at the same place; the raw
        // entry reuses the IMG phrase.
        std::swprintf(filter, 1024,
                      L"%ls|*.vmdk;*.vhd;*.avhd;*.vhdx;*.avhdx;*.qcow2;*.img;*.vdi;*.raw|%ls (*.vmdk)|*.vmdk|"
                      L"%ls (*.vhd)(*.avhd)|*.vhd;*.avhd|%ls (*.vhdx)(*.avhdx)|*.vhdx;*.avhdx|%ls (*.img)|*.img|"
                      L"%ls (*.qcow2)|*.qcow2|%ls (*.vdi)|*.vdi|%ls (*.raw)|*.raw||",
                      Phrase("IDS_IMAGE_CONVERTER_TYPE_ALL").c_str(), Phrase("IDS_IMAGE_CONVERTER_TYPE_VMDK").c_str(),
                      Phrase("IDS_IMAGE_CONVERTER_TYPE_VHD").c_str(), Phrase("IDS_IMAGE_CONVERTER_TYPE_VHDX").c_str(),
                      Phrase("IDS_IMAGE_CONVERTER_TYPE_IMG").c_str(), Phrase("IDS_IMAGE_CONVERTER_TYPE_QCOW2").c_str(),
                      Phrase("IDS_IMAGE_CONVERTER_TYPE_VDI").c_str(), Phrase("IDS_IMAGE_CONVERTER_TYPE_IMG").c_str());
        CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter,
                           this);
        if (dialog.DoModal() != IDOK)
            return;
        std::wstring path(dialog.GetPathName().GetString());
        std::wstring extension(dialog.GetFileExt().GetString());
        SetButtons(*sheet, checkFile(*sheet, path, extension) == 0 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    }
    afx_msg void OnPathChange()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet || m_settingPath)
            return;
        CString typed;
        GetDlgItemText(IDC_FILE_PATH, typed);
        const std::wstring path(typed.GetString());
        const size_t dot = path.rfind(L'.');
        const size_t slash = path.rfind(L'/');
        // A dot before the last slash belongs to a folder name: "/vm.d/disk" gives an empty
        // extension, "/vm.d/disk.vhd" gives "vhd".
        const std::wstring extension =
            dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? L"" : path.substr(dot + 1);
        SetButtons(*sheet, checkPath(*sheet, path, extension) == 0 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    }
    DECLARE_MESSAGE_MAP()

private:
    bool m_settingPath = false; // the page itself writes the path
};

BEGIN_MESSAGE_MAP(CPPInputFile, ICPPage)
ON_BN_CLICKED(IDC_FILE_BROWSE, &CPPInputFile::OnButtonBrowseClick)
ON_EN_CHANGE(IDC_FILE_PATH, &CPPInputFile::OnPathChange)
END_MESSAGE_MAP()

} // namespace

void SetFilePageTexts(CWnd& page)
{
    page.SetDlgItemText(IDC_FILE_PATH_LABEL, Phrase("IDS_CONVERTER_FILE_FILENAME").c_str());
    page.SetDlgItemText(IDC_FILE_INFO_LABEL, Phrase("IDS_CONVERTER_FILE_FILEINFO").c_str());
    // Resets the information to the "no info" phrase, so it has to run before a check writes its
    // result there.
    page.SetDlgItemText(IDC_FILE_INFO, Phrase("IDS_CONVERTER_FILE_NOINFO").c_str());
}

ICPPage* NewInputFilePage() { return new CPPInputFile; }
