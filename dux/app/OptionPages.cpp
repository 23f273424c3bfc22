// The output option pages of image files: the image type of the output (and
// the repair option) for Hyper-V, VMware, ESXi, QCOW2, VDI and raw outputs.
// Each is a column of choices with a description under each, the first
// checked at start.
#include "dux/app/LocalPages.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/Wizard.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <vector>

namespace {

// An option's position in its page's list picks its button and its description here, so a page can
// hold at most four options.
const int kButtons[4] = {IDC_OPTION_1, IDC_OPTION_2, IDC_OPTION_3, IDC_OPTION_4};
const int kDescriptions[4] = {IDC_OPTION_DESCRIPTION_1, IDC_OPTION_DESCRIPTION_2, IDC_OPTION_DESCRIPTION_3,
                              IDC_OPTION_DESCRIPTION_4};

struct Option {
    const char* phrase;
    const char* description;
    int format; // the ImageFileType written (the Hyper-V page maps its VHDX choices by the source)
};

// Holds the steps the option pages share. On entry it resets the output settings and then calls
// OwnRules; on Next it goes from Checked through FormatOf to Decide. A subclass supplies Decide
// and overrides the other hooks only where it differs.
class OptionPage : public ICPPage {
public:
    // The template id alone decides whether the page has the repair box, so a page on another
    // dialog is treated as having none.
    OptionPage(UINT templateId, int pageId, const char* title, std::vector<Option> options)
        : ICPPage(templateId, pageId), m_hasRepair(templateId == IDD_OPTIONS), m_title(title),
          m_options(std::move(options))
    { }

    void setTexts() override
    {
        for (size_t i = 0; i < m_options.size(); ++i) {
            SetDlgItemText(kButtons[i], Phrase(m_options[i].phrase).c_str());
            SetDlgItemText(kDescriptions[i], Phrase(m_options[i].description).c_str());
        }
        // Hides the pairs without an option: the ESXi page has two options on the four-choice
        // dialog and loses pairs 3 and 4. On the two-choice dialog those controls do not exist,
        // and the null test skips them.
        for (size_t i = m_options.size(); i < 4; ++i)
            for (int id : {kButtons[i], kDescriptions[i]})
                if (CWnd* w = GetDlgItem(id))
                    w->ShowWindow(SW_HIDE);
        if (HasRepair()) {
            SetDlgItemText(IDC_OPTION_REPAIR, Phrase("IDS_CONVERTER_OPTIONS_CHECK_ACTIVATE").c_str());
            SetDlgItemText(IDC_OPTION_GROUP, Phrase("IDS_CONVERTER_OPTIONS_GROUP_ACTIVATE").c_str());
        }
        CheckDlgButton(kButtons[0], BST_CHECKED);
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        // Runs only for pages on the four-choice dialog. All pairs are enabled again because
        // OwnRules may have greyed some on an earlier visit, for a source or target that has
        // changed since.
        if (HasRepair()) {
            for (size_t i = 0; i < 4; ++i)
                Enable(int(i), true);
            SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
            sheet.m_flow.repairMode = sheet.m_state.m_bActivateRepairMode = false;
            sheet.m_flow.outputFormat = 0;
            sheet.m_state.m_outputImageFormat = IMAGE_TYPE_UNKNOWN;
        }
        // Must come after the enabling above, which would undo what it greys.
        OwnRules(sheet);
        if (m_title)
            SetHeaderTitle(sheet, m_title);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        // The -1 for no choice has to be caught before FormatOf, which uses the position as an
        // index into m_options.
        int checked = Checked();
        if (checked < 0)
            return NoChoice(sheet);
        int format = FormatOf(sheet, checked);
        int next = Decide(sheet, format);
        // The image type is copied only when the wizard moves on; a Decide that returns this
        // page's own id leaves the state's type as it was. The repair flag is copied either way.
        if (next != m_pageId)
            sheet.m_state.m_outputImageFormat = ImageFileType(sheet.m_flow.outputFormat);
        sheet.m_state.m_bActivateRepairMode = sheet.m_flow.repairMode;
        return next;
    }

protected:
    bool HasRepair() const { return m_hasRepair; }
    virtual void OwnRules(CPS_Dux_Converter&) { }
    // By default the format is the number in the option's row; the Hyper-V page overrides this.
    virtual int FormatOf(CPS_Dux_Converter&, int checked) { return m_options[size_t(checked)].format; }
    // Writes the flow state for the format and returns the next page.
    virtual int Decide(CPS_Dux_Converter& sheet, int format) = 0;
    // No choice checked: the format stays as it is.
    virtual int NoChoice(CPS_Dux_Converter& sheet) { return Decide(sheet, sheet.m_flow.outputFormat); }

    bool RepairChecked() { return HasRepair() && IsDlgButtonChecked(IDC_OPTION_REPAIR) == BST_CHECKED; }
    // Returns the position in m_options, not the format number.
    int Checked()
    {
        for (size_t i = 0; i < m_options.size(); ++i)
            if (IsDlgButtonChecked(kButtons[i]) == BST_CHECKED)
                return int(i);
        return -1;
    }
    // Takes a position from 0 to 3 and skips controls the dialog does not have, so it can run past
    // the page's own options.
    void Enable(int i, bool on)
    {
        for (int id : {kButtons[i], kDescriptions[i]})
            if (CWnd* w = GetDlgItem(id))
                w->EnableWindow(on);
    }
    void Check(int i)
    {
        // Clears the other buttons itself, as CheckDlgButton sets just the one it is given.
        for (size_t k = 0; k < m_options.size(); ++k)
            CheckDlgButton(kButtons[k], int(k) == i ? BST_CHECKED : BST_UNCHECKED);
    }

    bool m_hasRepair; // dialog 329: the repair option below the choices
    const char* m_title;
    std::vector<Option> m_options;
};

// The one page whose format depends on the source as well as on the button, so its FormatOf does
// not read the numbers in the rows below.
class CPPOptionsHyperV : public OptionPage {
public:
    CPPOptionsHyperV()
        : OptionPage(
              IDD_OPTIONS, eOptionsHyperV, "IDS_CONVERTER_OPTIONS_HYPERV_TITLE",
              {{"IDS_CONVERTER_OPTIONS_HYPERV_VHD_SPARSE", "IDS_CONVERTER_OPTIONS_HYPERV_DESCRIPTION_VHD_SPARSE", 8},
               {"IDS_CONVERTER_OPTIONS_HYPERV_VHD_FLAT", "IDS_CONVERTER_OPTIONS_HYPERV_DESCRIPTION_VHD_FLAT", 7},
               {"IDS_CONVERTER_OPTIONS_HYPERV_VHDX_SPARSE", "IDS_CONVERTER_OPTIONS_HYPERV_DESCRIPTION_VHDX_SPARSE", 11},
               {"IDS_CONVERTER_OPTIONS_HYPERV_VHDX_FLAT", "IDS_CONVERTER_OPTIONS_HYPERV_DESCRIPTION_VHDX_FLAT", 12}})
    { }

protected:
    void OwnRules(CPS_Dux_Converter& sheet) override
    {
        const ConvertJobState& s = sheet.m_state;
        // Null when no VM is set or when it belongs to another platform; the generation test then
        // does not apply.
        auto* vm = dynamic_cast<VMConverter::VM_HyperV*>(s.m_outputVM.m_vm.get());
        const bool newGeneration2 =
            s.m_target.kind == Kind::Disk && s.m_outputVM.m_name.empty() && vm != nullptr && vm->m_generation == 2;
        // Generation 2 Hyper-V machines boot from VHDX only, and VHD has no 4096-byte logical
        // sectors, so in both cases the two VHD choices are greyed.
        if (newGeneration2 || IsFourKFormat(int(s.m_inputImageFormat))) {
            Enable(0, false);
            Enable(1, false);
            // A greyed button can still be the checked one, so the check moves to position 2, the
            // sparse VHDX. A check already on position 2 or 3 stays.
            if (Checked() == 0 || Checked() == 1)
                Check(2);
        }
    }
    int FormatOf(CPS_Dux_Converter& sheet, int checked) override
    {
        // HyperVOptionFormat counts buttons from 1, so position 2 is passed as 3.
        return HyperVOptionFormat(checked + 1, int(sheet.m_state.m_inputImageFormat));
    }
    int Decide(CPS_Dux_Converter& sheet, int format) override
    {
        return flow::OptionsHyperV(format, RepairChecked(), sheet.m_flow);
    }
};

class CPPOptionsVMware : public OptionPage {
public:
    CPPOptionsVMware()
        : OptionPage(
              IDD_OPTIONS, eOptionsVMware, "IDS_CONVERTER_OPTIONS_VMWARE_TITLE",
              {{"IDS_CONVERTER_OPTIONS_VMWARE_SPARSE", "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_SPARSE", 4},
               {"IDS_CONVERTER_OPTIONS_VMWARE_FLAT", "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_FLAT", 3},
               {"IDS_CONVERTER_OPTIONS_VMWARE_STREAMOPTIMIZED",
                "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_STREAMOPTIMIZED", 5},
               {"IDS_CONVERTER_OPTIONS_VMWARE_ESXI_THICK", "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_ESXI_THICK", 18}})
    { }

protected:
    // The repair option does not apply to an ESXi pre-allocated disk.
    afx_msg void OnChoice()
    {
        // Only enables or greys the box; its tick is kept and counts again once another choice is
        // clicked.
        if (CWnd* box = GetDlgItem(IDC_OPTION_REPAIR))
            box->EnableWindow(IsDlgButtonChecked(IDC_OPTION_4) != BST_CHECKED);
    }
    int Decide(CPS_Dux_Converter& sheet, int format) override
    {
        CWnd* box = GetDlgItem(IDC_OPTION_REPAIR);
        // A greyed box can still be ticked: with repair ticked and then option 4 clicked,
        // RepairChecked is true but the box is disabled, so repair comes out false.
        const bool repair = RepairChecked() && box != nullptr && box->IsWindowEnabled();
        return flow::OptionsVMware(format, repair, sheet.m_flow);
    }
    DECLARE_MESSAGE_MAP()
};

// All four buttons are mapped, since leaving option 4 for another has to enable the box again.
// Checking a button from code sends no click and does not run OnChoice.
BEGIN_MESSAGE_MAP(CPPOptionsVMware, OptionPage)
ON_BN_CLICKED(IDC_OPTION_1, &CPPOptionsVMware::OnChoice)
ON_BN_CLICKED(IDC_OPTION_2, &CPPOptionsVMware::OnChoice)
ON_BN_CLICKED(IDC_OPTION_3, &CPPOptionsVMware::OnChoice)
ON_BN_CLICKED(IDC_OPTION_4, &CPPOptionsVMware::OnChoice)
END_MESSAGE_MAP()

class CPPOptionsESXI : public OptionPage {
public:
    // Stands on the four-choice dialog for its repair box, although it has just two options.
    CPPOptionsESXI()
        : OptionPage(
              IDD_OPTIONS, eOptionsESXI, "IDS_CONVERTER_OPTIONS_VMWARE_TITLE",
              {{"IDS_CONVERTER_OPTIONS_VMWARE_ESXI_THIN", "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_ESXI_THIN", 17},
               {"IDS_CONVERTER_OPTIONS_VMWARE_ESXI_THICK", "IDS_CONVERTER_OPTIONS_VMWARE_DESCRIPTION_ESXI_THICK", 18}})
    { }

protected:
    // Unlike the base class, which goes on with the format in the flow, this page logs the case
    // and stays.
    int NoChoice(CPS_Dux_Converter&) override
    {
        report_error(LogLevel::Error, -1, "ERROR: CPPOptionsESXI::onNext: Fail select button");
        return m_pageId;
    }
    int Decide(CPS_Dux_Converter& sheet, int format) override
    {
        // Writes the flow state itself, without a flow function, because the next page is the same
        // for both formats.
        sheet.m_flow.outputFormat = format;
        sheet.m_flow.repairMode = RepairChecked();
        return eSelectFolder;
    }
};

class CPPOptionsQcow2 : public OptionPage {
public:
    CPPOptionsQcow2()
        : OptionPage(IDD_OPTIONS_TWO, eOptionsQcow2, "IDS_CONVERTER_OPTIONS_QCOW2_TITLE",
                     {{"IDS_CONVERTER_OPTIONS_QCOW2", "IDS_CONVERTER_OPTIONS_QCOW2_DESCRIPTION", 13},
                      {"IDS_CONVERTER_OPTIONS_QCOW2_V3", "IDS_CONVERTER_OPTIONS_QCOW2_V3_DESCRIPTION", 14}})
    { }

protected:
    // This dialog has no repair box, so only the format is passed on.
    int Decide(CPS_Dux_Converter& sheet, int format) override { return flow::OptionsQcow2(format, sheet.m_flow); }
};

class CPPOptionsVDI : public OptionPage {
public:
    CPPOptionsVDI()
        : OptionPage(IDD_OPTIONS_TWO, eOptionsVDI, "IDS_CONVERTER_OPTIONS_VDI_TITLE",
                     {{"IDS_CONVERTER_OPTIONS_VDI_SPARSE", "IDS_CONVERTER_OPTIONS_VDI_DESCRIPTION_SPARSE", 15},
                      {"IDS_CONVERTER_OPTIONS_VDI_FLAT", "IDS_CONVERTER_OPTIONS_VDI_DESCRIPTION_FLAT", 16}})
    { }

protected:
    int Decide(CPS_Dux_Converter& sheet, int format) override
    {
        // flow::OptionsVDI is given only the flow state, so whether an output VM is set must be
        // copied there before the call.
        sheet.m_flow.outputVmChosen = sheet.m_state.m_outputVM.m_vm != nullptr;
        return flow::OptionsVDI(format, sheet.m_flow);
    }
};

class CPPOptionsRaw : public OptionPage {
public:
    CPPOptionsRaw()
        : OptionPage(IDD_OPTIONS_TWO, eOptionsRAW, "IDS_CONVERTER_OPTIONS_RAW_TITLE",
                     {{"IDS_CONVERTER_OPTIONS_IMG", "IDS_CONVERTER_OPTIONS_IMG_DESCRIPTION", 1},
                      {"IDS_CONVERTER_OPTIONS_RAW", "IDS_CONVERTER_OPTIONS_RAW_DESCRIPTION", 2}})
    { }

protected:
    int Decide(CPS_Dux_Converter& sheet, int format) override
    {
        // The output path follows the choice: "disk.raw" with format 1 becomes "disk.img". With no
        // button checked, the base class passes the flow's present format, and any number other
        // than 1 or 2 leaves the path alone.
        if (format == 1 || format == 2)
            sheet.m_state.m_strOutputPath =
                ReplaceExtension(sheet.m_state.m_strOutputPath, format == 1 ? L"img" : L"raw");
        return flow::OptionsRaw(format, sheet.m_flow);
    }
};

} // namespace

void AddOptionPages(CPS_Dux_Converter& sheet)
{
    // Each page sits under the id it gave its base, the same id that Decide returns when the
    // wizard has to stay.
    sheet.m_pages[eOptionsHyperV] = new CPPOptionsHyperV;
    sheet.m_pages[eOptionsVMware] = new CPPOptionsVMware;
    sheet.m_pages[eOptionsQcow2] = new CPPOptionsQcow2;
    sheet.m_pages[eOptionsESXI] = new CPPOptionsESXI;
    sheet.m_pages[eOptionsVDI] = new CPPOptionsVDI;
    sheet.m_pages[eOptionsRAW] = new CPPOptionsRaw;
}
