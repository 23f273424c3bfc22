// The kind pages: where the source lies (eLocation), which physical data
// (eTypeP2V), where the result goes (eLocationTo), and the output format
// (eFormat). Each is a column of choices with a description under each.
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// One radio button with the text under it. The phrase ids are borrowed pointers, so the strings
// must outlive the page.
struct Choice {
    int button;
    int description;
    const char* phrase;
    const char* descriptionPhrase;
    int value; // the index of a KindChoice of the page, a P2VChoice or a FormatChoice
};

// The same index in kButtons and kDescriptions names one button and its text, so both arrays must
// keep the same order and length.
const int kButtons[9] = {IDC_RADIO_1, IDC_RADIO_2, IDC_RADIO_3, IDC_RADIO_4, IDC_RADIO_5,
                         IDC_RADIO_6, IDC_RADIO_7, IDC_RADIO_8, IDC_RADIO_9};
const int kDescriptions[9] = {IDC_DESCRIPTION_1, IDC_DESCRIPTION_2, IDC_DESCRIPTION_3,
                              IDC_DESCRIPTION_4, IDC_DESCRIPTION_5, IDC_DESCRIPTION_6,
                              IDC_DESCRIPTION_7, IDC_DESCRIPTION_8, IDC_DESCRIPTION_9};

// A choice before it has controls; OnDialog100 adds them by position.
struct Phrases {
    const char* button;
    const char* description;
    int value;
};

// Gives the entry at index i the button and description at index i: three phrases take the first
// three pairs of nine. The value is carried over as it is, so it need not equal the position.
std::vector<Choice> OnDialog100(const std::vector<Phrases>& phrases)
{
    std::vector<Choice> choices;
    // A choice beyond the dialog's buttons is not shown.
    for (size_t i = 0; i < phrases.size() && i < std::size(kButtons); ++i)
        choices.push_back({kButtons[i], kDescriptions[i], phrases[i].button, phrases[i].description, phrases[i].value});
    return choices;
}

// The kind page of the sources or of the targets: its choices (the value of
// a button is its choice's index) and their phrases, the platforms' from their rows.
std::vector<Phrases> KindPhrases(const std::vector<KindChoice>& choices)
{
    std::vector<Phrases> phrases;
    for (const KindChoice& choice : choices) {
        // One entry is pushed per choice, so the size before the push is the choice's index: the
        // first gets 0, the third 2. The pages index KindChoices with this value later, so that
        // list must keep its order between calls.
        const int value = int(phrases.size());
        // A platform choice is known by its row; only choices without a row are told apart as
        // physical or, for the rest, local.
        if (choice.row != nullptr)
            phrases.push_back({choice.row->kindPage.phrase, choice.row->kindPage.descriptionPhrase, value});
        else if (choice == KindChoice::Physical())
            phrases.push_back({"IDS_CONVERTER_LOCATION_P2V", "IDS_CONVERTER_LOCATION_DESCRIPTION_P2V", value});
        else
            phrases.push_back({"IDS_CONVERTER_LOCATION_LOCAL", "IDS_CONVERTER_LOCATION_DESCRIPTION_LOCAL", value});
    }
    return phrases;
}
// The values here are P2VChoice numbers, not list positions; CPPTypeP2V casts the checked value
// straight back.
const std::vector<Phrases> kPhysical = {
    {"IDS_CONVERTER_P2V_VOLUME", "IDS_CONVERTER_P2V_DESCRIPTION_VOLUME", int(P2VChoice::Volume)},
    {"IDS_CONVERTER_P2V_HDD", "IDS_CONVERTER_P2V_DESCRIPTION_HDD", int(P2VChoice::Disk)},
    {"IDS_CONVERTER_P2V_PC", "IDS_CONVERTER_P2V_DESCRIPTION_PC", int(P2VChoice::Machine)},
};
// The controls are named one by one because this dialog has its own ids. The values are
// FormatChoice numbers, and CPPFormat also uses them as indexes into the availability flags.
const std::vector<Choice> kFormats = {
    {IDC_FORMAT_VMDK, IDC_FORMAT_DESCRIPTION_VMDK, "IDS_CONVERTER_FORMAT_VMWARE",
     "IDS_CONVERTER_FORMAT_DESCRIPTION_VMWARE", int(FormatChoice::VMDK)},
    {IDC_FORMAT_VHD, IDC_FORMAT_DESCRIPTION_VHD, "IDS_CONVERTER_FORMAT_HYPERV",
     "IDS_CONVERTER_FORMAT_DESCRIPTION_HYPERV", int(FormatChoice::VHD)},
    {IDC_FORMAT_QCOW2, IDC_FORMAT_DESCRIPTION_QCOW2, "IDS_CONVERTER_FORMAT_QCOW2",
     "IDS_CONVERTER_FORMAT_DESCRIPTION_QCOW2", int(FormatChoice::QCOW2)},
    {IDC_FORMAT_RAW, IDC_FORMAT_DESCRIPTION_RAW, "IDS_CONVERTER_FORMAT_RAW", "IDS_CONVERTER_FORMAT_DESCRIPTION_RAW",
     int(FormatChoice::RAW)},
    {IDC_FORMAT_VDI, IDC_FORMAT_DESCRIPTION_VDI, "IDS_CONVERTER_FORMAT_VDI", "IDS_CONVERTER_FORMAT_DESCRIPTION_VDI",
     int(FormatChoice::VDI)},
};

// A column of choices: texts, the first checked, the checked value read back.
class ChoicePage : public ICPPage {
public:
    // The list must not be empty, as setTexts checks its first entry without a test.
    ChoicePage(UINT templateId, int pageId, std::vector<Choice> choices)
        : ICPPage(templateId, pageId), m_choices(std::move(choices))
    { }

    void setTexts() override
    {
        // Only the controls of listed choices are filled and shown; the other pairs of the dialog
        // stay as the template has them.
        for (const Choice& c : m_choices) {
            SetDlgItemText(c.button, Phrase(c.phrase).c_str());
            SetDlgItemText(c.description, Phrase(c.descriptionPhrase).c_str());
            if (CWnd* w = GetDlgItem(c.button))
                w->ShowWindow(SW_SHOW);
            if (CWnd* w = GetDlgItem(c.description))
                w->ShowWindow(SW_SHOW);
        }
        CheckDlgButton(m_choices.front().button, BST_CHECKED);
    }

protected:
    // The value of the first checked choice, -1 when none.
    int Checked()
    {
        for (const Choice& c : m_choices)
            if (IsDlgButtonChecked(c.button) == BST_CHECKED)
                return c.value;
        return -1;
    }
    // Greys or enables a button together with its description. A value that is not in the list
    // changes nothing.
    void Enable(int value, bool on)
    {
        for (const Choice& c : m_choices)
            if (c.value == value) {
                if (CWnd* w = GetDlgItem(c.button))
                    w->EnableWindow(on);
                if (CWnd* w = GetDlgItem(c.description))
                    w->EnableWindow(on);
            }
    }
    void Check(int value)
    {
        // Each button is set, because CheckDlgButton does not clear the others of a radio group as
        // a click does. A value of -1 matches no choice and so clears the whole column.
        for (const Choice& c : m_choices)
            CheckDlgButton(c.button, c.value == value ? BST_CHECKED : BST_UNCHECKED);
    }

    std::vector<Choice> m_choices;
};

// Clears the source in both places that hold it, the flow and the job state, along with the input
// file's data. The two source kind pages call it on entry, so going back to them drops what was
// picked after them.
void ResetSource(CPS_Dux_Converter& sheet)
{
    sheet.m_flow.source = ConvertEnd{};
    sheet.m_state.m_source = ConvertEnd{};
    sheet.m_state.m_inputImageFormat = IMAGE_TYPE_UNKNOWN;
    sheet.m_state.m_strInputPath.clear();
    sheet.m_state.m_ullInputSize = 0;
    sheet.m_state.m_ullInputUsedSize = 0;
}

class CPPLocation : public ChoicePage {
public:
    // The column is built once, at construction, from KindChoices(false), the sources; onNext asks
    // for the same list again to turn the button's value into a choice.
    CPPLocation() : ChoicePage(IDD_LOCATION, eLocation, OnDialog100(KindPhrases(KindChoices(false)))) { }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_LOCATION_TITLE");
        ResetSource(sheet);
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        int choice = Checked();
        if (choice < 0) {
            report_error(LogLevel::Warning, -1, "WARNING: CPPLocation::onNext: Select radio button fail");
            // Returning the page's own id keeps the wizard here.
            return m_pageId;
        }
        // The flow function writes m_flow.source and names the next page, so the copy into the job
        // state has to follow it.
        int next = flow::Location(KindChoices(false)[size_t(choice)], sheet.m_flow);
        sheet.m_state.m_source = sheet.m_flow.source;
        return next;
    }
};

class CPPTypeP2V : public ChoicePage {
public:
    CPPTypeP2V() : ChoicePage(IDD_LOCATION, eTypeP2V, OnDialog100(kPhysical)) { }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_P2V_TITLE");
        // Also clears the source that the location page has just set; onNext fills it again from
        // the physical choice.
        ResetSource(sheet);
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        int choice = Checked();
        if (choice < 0) {
            report_error(LogLevel::Warning, -1, "WARNING: CPPTypeP2V::onNext: Select radio button fail");
            return m_pageId;
        }
        int next = flow::TypeP2V(P2VChoice(choice), sheet.m_flow);
        sheet.m_state.m_source = sheet.m_flow.source;
        return next;
    }
};

// Uses the same dialog as the source page, but with the target list, KindChoices(true). What can
// be chosen depends on the source, so it is worked out on each entry.
class CPPLocationTo : public ChoicePage {
public:
    CPPLocationTo() : ChoicePage(IDD_LOCATION, eLocationTo, OnDialog100(KindPhrases(KindChoices(true)))) { }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_LOCATION_TO_TITLE");
        // The old target goes first, in flow and state alike, so nothing of an earlier pass
        // through the later pages is left when the user comes back.
        sheet.m_flow.target = ConvertEnd{};
        sheet.m_flow.outputFormat = 0;
        sheet.m_state.m_target = ConvertEnd{};
        sheet.m_state.m_outputImageFormat = IMAGE_TYPE_UNKNOWN;
        // Read before the buttons change: the button checked so far is passed on, and
        // TargetAvailability answers with the one to check now. With none checked it gets a
        // default KindChoice.
        int checked = Checked();
        const std::vector<KindChoice> kinds = KindChoices(true);
        TargetChoices c = TargetAvailability(sheet.m_flow.source, int(sheet.m_state.m_inputImageFormat),
                                             checked < 0 ? KindChoice{} : kinds[size_t(checked)]);
        // The flags are indexed by choice value, which for this page is the index in
        // KindChoices(true).
        for (const Choice& choice : m_choices)
            Enable(choice.value, c.enabled[size_t(choice.value)]);
        // Turns the choice back into its button value: a match on the third entry gives 2. No
        // choice, or one missing from the list, gives -1, which leaves the column unchecked, and
        // onNext then stays on the page.
        auto at = std::find(kinds.begin(), kinds.end(), c.checked);
        Check(c.checked == KindChoice{} || at == kinds.end() ? -1 : int(at - kinds.begin()));
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        int choice = Checked();
        if (choice < 0) {
            report_error(LogLevel::Warning, -1, "WARNING: CPPLocationTo::onNext: Select radio button fail");
            return m_pageId;
        }
        int next = flow::LocationTo(KindChoices(true)[size_t(choice)], sheet.m_flow);
        sheet.m_state.m_target = sheet.m_flow.target;
        return next;
    }
};

class CPPFormat : public ChoicePage {
public:
    CPPFormat() : ChoicePage(IDD_FORMAT, eFormat, kFormats) { }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        // The present choice goes into the availability rule, which may keep it or name another;
        // without a checked button it gets FormatChoice::None.
        int checked = Checked();
        FormatChoices c = FormatAvailability(int(sheet.m_state.m_inputImageFormat),
                                             checked < 0 ? FormatChoice::None : FormatChoice(checked));
        for (const Choice& choice : m_choices)
            Enable(choice.value, c.enabled[choice.value]);
        Check(c.checked == FormatChoice::None ? -1 : int(c.checked));
        SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_FORMAT_TITLE");
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        int choice = Checked();
        if (choice < 0)
            return m_pageId;
        // flow::Format leaves the format number in m_flow.outputFormat, so the job state is filled
        // from there after the call.
        int next = flow::Format(FormatChoice(choice), sheet.m_flow);
        sheet.m_state.m_outputImageFormat = ImageFileType(sheet.m_flow.outputFormat);
        return next;
    }
};

} // namespace

void AddKindPages(CPS_Dux_Converter& sheet)
{
    // Each key must be the id the page passes to its base, since onNext returns these ids to name
    // the next page. Building the two location pages calls KindChoices, so the platform rows have
    // to be ready by now.
    sheet.m_pages[eLocation] = new CPPLocation;
    sheet.m_pages[eLocationTo] = new CPPLocationTo;
    sheet.m_pages[eFormat] = new CPPFormat;
    sheet.m_pages[eTypeP2V] = new CPPTypeP2V;
}
