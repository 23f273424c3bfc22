// The output file page (eOutputFile): the image file a conversion to a local
// file writes, proposed beside the source, and the space it needs.
#include "dux/app/LocalPages.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/OutputProposal.h"
#include "dux/app/Wizard.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <afxdlgs.h>

#include <unistd.h>

#include <cwchar>

namespace {

// The save dialog's filter and default extension of an output format.
struct SaveFilter {
    const wchar_t* extension;
    const char* phrase;
};

// Several format numbers share one file type, so 9 to 12 all give "vhdx". Numbers without a case,
// such as the 19 and 20 of PhysicalFormat, fall to the default and get "img".
SaveFilter FilterOf(int format)
{
    switch (format) {
    case 2: return {L"raw", "IDS_IMAGE_CONVERTER_TYPE_IMG"};
    case 3:
    case 4:
    case 5:
    case 6:
    case 17:
    case 18: return {L"vmdk", "IDS_IMAGE_CONVERTER_TYPE_VMDK"};
    case 7:
    case 8: return {L"vhd", "IDS_IMAGE_CONVERTER_TYPE_VHD"};
    case 9:
    case 10:
    case 11:
    case 12: return {L"vhdx", "IDS_IMAGE_CONVERTER_TYPE_VHDX"};
    case 13:
    case 14: return {L"qcow2", "IDS_IMAGE_CONVERTER_TYPE_QCOW2"};
    case 15:
    case 16: return {L"vdi", "IDS_IMAGE_CONVERTER_TYPE_VDI"};
    default: return {L"img", "IDS_IMAGE_CONVERTER_TYPE_IMG"};
    }
}

std::wstring ComputerName()
{
    // Zeroing the buffer and passing one byte less than its size keeps a terminator at the end,
    // even if gethostname cuts a long name without adding one.
    char name[260] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return L"";
    return dux_formats::Utf8ToWide(name);
}

// The output path lives in the sheet's state, not in the page: onActive writes a proposal there,
// the browse button may replace it, and onNext tests it before going on to eConverting. A change
// of path must also refresh the path text and the buttons.
class CPPOutputFile : public ICPPage {
public:
    CPPOutputFile() : ICPPage(IDD_FILE, eOutputFile) { }

    void setTexts() override { SetFilePageTexts(*this); }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_CONVERT_BUTTON_CAPTION");
        const ConvertEnd source = sheet.m_state.m_source;
        // For a disk or volume source m_strInputPath holds a disk number such as "0", which says
        // little as a file name, so the computer's name is the base instead.
        std::wstring base = source == ConvertEnd::Local(Kind::Volume) || source == ConvertEnd::Local(Kind::PhysicalDisk)
                                ? ComputerName()
                                : sheet.m_state.m_strInputPath;
        // Computed on each activation, so a path picked with the browse button gives way to a new
        // proposal when the user leaves the page and comes back.
        sheet.m_state.m_strOutputPath = GetCorrectOutputFile(base, int(sheet.m_state.m_outputImageFormat));
        SetDlgItemText(IDC_FILE_PATH, sheet.m_state.m_strOutputPath.c_str());
        SetButtons(sheet, checkFreeSpace(sheet) ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_OUTPUT_FILE_TITLE");
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        // Writing the source onto itself would destroy it while it is read.
        if (SameFilePath(sheet.m_state.m_strOutputPath, sheet.m_state.m_strInputPath)) {
            report_error(LogLevel::Error, -1, "ERROR: CPPOutputFile::onNext: The output is the input file");
            MessageBoxW(L"The destination file is the source image. Choose another file name.",
                        Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONERROR | MB_OK);
            return m_pageId;
        }
        if (checkFreeSpace(sheet)) // too little space: the page said so
            return m_pageId;
        report_error(LogLevel::Info, -1, "INFO: CPPOutputFile::onNext: Out path: %s, Out format %d",
                     dux_formats::WideToUtf8(sheet.m_state.m_strOutputPath).c_str(),
                     int(sheet.m_state.m_outputImageFormat));
        return eConverting;
    }

    LRESULT OnWizardBack() override
    {
        // The Next button belongs to the sheet, so the caption set in onActive would stay on the
        // page before if it were not put back here.
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtonCaption(*sheet, PSWIZB_NEXT, "IDS_NEXT_BUTTON_CAPTION");
        return ICPPage::OnWizardBack();
    }

    // Fills the space lines; true when the space is short (or unknown).
    bool checkFreeSpace(CPS_Dux_Converter& sheet)
    {
        const std::wstring& path = sheet.m_state.m_strOutputPath;
        size_t slash = path.rfind(L'/');
        // Keeping the slash makes "/home/u/a.img" give "/home/u/" and "/a.img" give "/" instead of
        // an empty folder. A bare "a.img" means the current folder.
        std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
        const uint64_t needed = OutputNeededBytes(int(sheet.m_state.m_outputImageFormat), sheet.m_state.m_ullInputSize,
                                                  sheet.m_state.m_ullInputUsedSize);
        uint64_t freeBytes = 0;
        std::wstring place;
        if (path.empty() || !FolderFreeSpace(folder, freeBytes, place)) {
            bool ignored = false;
            std::wstring text = FreeSpaceText(needed, 0, folder, ignored);
            // The free figure passed above is a mere 0, so the text is cut at its first line
            // break. Without a break find returns npos and substr keeps the whole text.
            SetDlgItemText(IDC_FILE_INFO, text.substr(0, text.find(L"\r\n")).c_str());
            return true;
        }
        bool isShort = false;
        SetDlgItemText(IDC_FILE_INFO, FreeSpaceText(needed, freeBytes, place, isShort).c_str());
        return isShort;
    }

protected:
    afx_msg void OnButtonBrowseClick()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        SaveFilter set = FilterOf(int(sheet->m_state.m_outputImageFormat));
        wchar_t filter[256];
        // For VHDX this gives the phrase, then " (*.vhdx)|*.vhdx||": a label and a pattern, with
        // the double bar ending the list. In a wide format standard C++ reads %s as a narrow
        // string, hence %ls.
        std::swprintf(filter, 256, L"%ls (*.%ls)|*.%ls||", Phrase(set.phrase).c_str(), set.extension, set.extension);
        CFileDialog dialog(FALSE, set.extension, sheet->m_state.m_strOutputPath.c_str(),
                           OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, filter, this);
        if (dialog.DoModal() != IDOK)
            return;
        std::wstring chosen(dialog.GetPathName().GetString());
        // Tested before the state is touched, so after a refusal the earlier path stays in force.
        // onNext repeats the test because a path can also come from the proposal.
        if (SameFilePath(chosen, sheet->m_state.m_strInputPath)) {
            MessageBoxW(L"The destination file is the source image. Choose another file name.",
                        Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONERROR | MB_OK);
            return;
        }
        sheet->m_state.m_strOutputPath = chosen;
        SetDlgItemText(IDC_FILE_PATH, chosen.c_str());
        SetButtons(*sheet, checkFreeSpace(*sheet) ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPPOutputFile, ICPPage)
ON_BN_CLICKED(IDC_FILE_BROWSE, &CPPOutputFile::OnButtonBrowseClick)
END_MESSAGE_MAP()

} // namespace

ICPPage* NewOutputFilePage() { return new CPPOutputFile; }
