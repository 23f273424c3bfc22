/*
 * Declares the pictures as arrays of C strings, the form in which wxWidgets can build a bitmap or
 * icon from XPM data. Constants at namespace scope are local to each source file by default;
 * extern makes them all refer to one definition.
 */
#pragma once
// The XPM pictures of the signal windows, defined once (SignalPictures.cpp).

extern const char* const root_xpm[];
// The bounds are open, so sizeof cannot be used; XPM readers take the dimensions from the first
// string.
extern const char* const message_xpm[];
extern const char* const multi_message_xpm[];
extern const char* const list_xpm[];
extern const char* const signal_xpm[];
extern const char* const meter_xpm[];
extern const char* const slider_xpm[];
extern const char* const AngularMeterDisplay_xpm[];
extern const char* const LevelMeterDisplay_xpm[];
extern const char* const ChartDisplay_xpm[];
extern const char* const BitmapDisplay_xpm[];
extern const char* const StateDisplay_xpm[];
extern const char* const ValueDisplay_xpm[];
extern const char* const StaticValueDisplay_xpm[];
extern const char* const MultilineValueDisplay_xpm[];
extern const char* const StaticBitmapDisplay_xpm[];
extern const char* const Spacer_xpm[];
extern const char* const ButtonControl_xpm[];
extern const char* const ComboBoxControl_xpm[];
extern const char* const SliderControl_xpm[];
extern const char* const ToggleControl_xpm[];
extern const char* const AddRow_xpm[];
extern const char* const minus_xpm[];
extern const char* const copy_xpm[];
extern const char* const signalEditor_xpm[];
