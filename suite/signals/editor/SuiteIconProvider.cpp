/*
 * Builds the pictures for the tree views once, at construction, and afterwards only answers
 * lookups. The constructor scales each XPM picture to one size, appends it to a single image list
 * and keeps the index it got. getIconID then turns an icon kind into one of those indices, so
 * callers never depend on the order of loading.
 */
#include "suite/signals/editor/SuiteIconProvider.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/imaglist.h>

#include "suite/signals/editor/SignalPictures.h"

namespace tarnix::suite {

namespace {
int addPicture(wxImageList* list, const char* const* xpm)
{
    // Scaling is done on a wxImage and ignores the aspect ratio; the size must match the one the
    // list is created with.
    wxImage image = wxBitmap(xpm).ConvertToImage();
    image.Rescale(32, 20, wxIMAGE_QUALITY_NORMAL);
    return list->Add(wxBitmap(image));
}
} // namespace

SuiteIconProvider::SuiteIconProvider()
{
    m_ImageList = new wxImageList(32, 20, true, 1);
    m_Root = addPicture(m_ImageList, root_xpm);
    m_Message = addPicture(m_ImageList, message_xpm);
    m_MultiMessage = addPicture(m_ImageList, multi_message_xpm);
    m_List = addPicture(m_ImageList, list_xpm);
    m_Signal = addPicture(m_ImageList, signal_xpm);
    m_Meter = addPicture(m_ImageList, meter_xpm);
    m_Slider = addPicture(m_ImageList, slider_xpm);
    m_AngularMeter = addPicture(m_ImageList, AngularMeterDisplay_xpm);
    m_LevelMeter = addPicture(m_ImageList, LevelMeterDisplay_xpm);
    m_Chart = addPicture(m_ImageList, ChartDisplay_xpm);
    m_Bitmap = addPicture(m_ImageList, BitmapDisplay_xpm);
    m_State = addPicture(m_ImageList, StateDisplay_xpm);
    m_Value = addPicture(m_ImageList, ValueDisplay_xpm);
    m_StaticValue = addPicture(m_ImageList, StaticValueDisplay_xpm);
    m_MultilineValue = addPicture(m_ImageList, MultilineValueDisplay_xpm);
    m_StaticBitmap = addPicture(m_ImageList, StaticBitmapDisplay_xpm);
    m_Spacer = addPicture(m_ImageList, Spacer_xpm);
    m_Button = addPicture(m_ImageList, ButtonControl_xpm);
    m_ComboBox = addPicture(m_ImageList, ComboBoxControl_xpm);
    m_SliderControl = addPicture(m_ImageList, SliderControl_xpm);
    m_Toggle = addPicture(m_ImageList, ToggleControl_xpm);
    m_AddRow = addPicture(m_ImageList, AddRow_xpm);
}

// SetImageList leaves ownership with the caller, so the provider must outlive the trees that use
// its list.
SuiteIconProvider::~SuiteIconProvider() { delete m_ImageList; }

int SuiteIconProvider::getIconID(int kind) const
{
    // The position is the kind, the value the list index, and the two orders differ: kind 11 gives
    // m_LevelMeter, added ninth, hence index 8. Kinds 4 and 7 share a picture.
    const int table[] = {m_Root,   m_Message,  m_MultiMessage,  m_List,        m_Signal,         m_Meter,
                         m_Slider, m_Signal,   m_AngularMeter,  m_Chart,       m_Bitmap,         m_LevelMeter,
                         m_State,  m_Value,    m_Spacer,        m_StaticValue, m_MultilineValue, m_StaticBitmap,
                         m_Button, m_ComboBox, m_SliderControl, m_Toggle,      m_AddRow};
    // Index 0 is the root picture, because it is added first.
    if (kind < 0 || kind >= static_cast<int>(sizeof table / sizeof table[0]))
        return 0;
    return table[kind];
}

} // namespace tarnix::suite
