#pragma once
// The pictures of the signal windows' tree views: one image list of 32 x 20
// bitmaps and the index of the picture for each icon kind.

class wxImageList;

namespace tarnix::suite {

class SuiteIconProvider {
public:
    SuiteIconProvider();
    ~SuiteIconProvider();
    SuiteIconProvider(const SuiteIconProvider&) = delete;
    SuiteIconProvider& operator=(const SuiteIconProvider&) = delete;

    // Owned by the provider: hand it to a tree with SetImageList.
    wxImageList* getImageList() const { return m_ImageList; }
    // The picture of an icon kind 0 to 22 (1 message, 2 multiplexed message,
    // 3 list, 4 signal, 8 to 22 the layout editor's widget kinds); 0 for a
    // kind outside the table.
    int getIconID(int kind) const;

private:
    wxImageList* m_ImageList = nullptr;
    int m_Root, m_Message, m_MultiMessage, m_List, m_Signal, m_Slider, m_Meter, m_AngularMeter, m_Chart, m_Bitmap,
        m_LevelMeter, m_State, m_Value, m_Spacer, m_StaticValue, m_MultilineValue, m_StaticBitmap, m_Button, m_ComboBox,
        m_SliderControl, m_Toggle, m_AddRow;
};

} // namespace tarnix::suite
