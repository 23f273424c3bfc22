/*
 * Shows pictures from files: one display picks a picture by the value of a signal, the other shows
 * a fixed one. A file's header is checked for size before it is decoded, and the result is scaled
 * to the display's size when it is added, so painting does no scaling. Signal notifications record
 * whether the signal has timed out and post an event; the update then drops the chosen picture,
 * and the next paint chooses again. Where no picture fits the state, a drawn error sheet takes its
 * place, with the value or a clock on it.
 */
#include "suite/signals/dashboard/PictureDisplays.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "suite/signals/dashboard/DrawKit.h"
#include "signals/Signal.h"
#include "support/ByteOrder.h"

#include "suite/signals/dashboard/images/Timeout.xpm"

namespace tarnix::suite::modules::signals {

using tarnix::signals::Signal;

namespace {

// Pictures larger than this are not decoded (8192 x 8192 pixels).
constexpr long long kMaxPicturePixels = 8192LL * 8192LL;

// The size a JPEG stream declares in its first frame header, or false.
bool jpegSize(std::ifstream& in, long* width, long* height)
{
    // Skips the two bytes that start the stream, which the caller has already checked.
    in.seekg(2);
    unsigned char marker[4];
    // Each round reads one segment's marker and length. The limit of 1000 rounds ends the search
    // in a damaged file.
    for (int guard = 0; guard < 1000 && in.read(reinterpret_cast<char*>(marker), 4); ++guard) {
        if (marker[0] != 0xFF)
            return false;
        const int kind = marker[1];
        const unsigned length = support::load_be16(marker + 2);
        // Markers C0 to CF start a frame, apart from C4, C8 and CC, which the JPEG standard uses
        // for tables and an extension. Treating those as frames would give a meaningless size.
        const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
        if (frame) {
            // One byte of sample precision, then the height and the width with two bytes each; the
            // height comes first.
            unsigned char head[5];
            if (!in.read(reinterpret_cast<char*>(head), 5))
                return false;
            *height = support::load_be16(head + 1);
            *width = support::load_be16(head + 3);
            return true;
        }
        // The length counts its own two bytes. Less than 2 is therefore invalid, and as the number
        // is unsigned, the subtraction below would wrap round to a huge skip.
        if (length < 2)
            return false;
        // Those two bytes are already read, so a segment of length 16 has 14 left to skip.
        in.seekg(length - 2, std::ios::cur);
    }
    return false;
}

// Both constructors call this before they or their callers decode a picture. A registered PNG
// handler is taken as the sign that the handlers are there, so a second display adds nothing.
void initHandlers()
{
    // Handlers registered elsewhere in the program are kept.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
}

// The picture scaled to size, or an invalid picture for a size that is no
// picture size (0 or less, or beyond the pixel limit).
wxImage scaledTo(const wxImage& picture, const wxSize& size)
{
    if (!picture.IsOk() || size.GetWidth() <= 0 || size.GetHeight() <= 0 || size.GetWidth() > geometry::kMaxPixels ||
        size.GetHeight() > geometry::kMaxPixels)
        return wxImage();
    // Stretches to exactly this size without keeping the proportions: 100 x 50 scaled to 40 x 40
    // is squeezed more in width than in height.
    return picture.Scale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_NORMAL);
}

// Decodes path by its content; false (with a warning line on log) for a
// picture too large to decode, and an invalid picture for a file that does
// not decode.
wxImage decode(const wxString& path, tarnix::logging::Logger& log)
{
    long w = 0, h = 0;
    // Looks at the header only, so an oversized picture is turned down before memory is set aside
    // for its pixels.
    if (pictureTooLarge(path, &w, &h)) {
        log.logf(tarnix::logging::Logger::LL_WARNING, "Picture %s is too large to show (%ld x %ld).\n",
                 path.utf8_str().data(), w, h);
        return wxImage();
    }
    wxLogNull quiet; // a file that does not decode gives an invalid picture, not a message box
    wxImage picture;
    picture.LoadFile(path, wxBITMAP_TYPE_ANY);
    return picture;
}

// The error picture: a sheet with a folded corner and a red cross mark.
wxImage errorPicture(int w, int h, const wxColour& background)
{
    // The folded corner and the cross need room, hence at least 16 x 16 even for a smaller
    // display.
    wxBitmap surface = makeSurface(std::max(w, 16), std::max(h, 16));
    if (!surface.IsOk())
        return wxImage();
    // Taken from the bitmap because the size may have been raised: a request for 8 x 8 draws on 16
    // x 16.
    w = surface.GetWidth(), h = surface.GetHeight();
    {
        wxMemoryDC dc(surface);
        clearTo(dc, background, w, h);
        dc.SetPen(wxPen(*wxBLACK, 1));
        dc.SetBrush(*wxWHITE_BRUSH);
        // The sheet leaves out its top right corner, 10 pixels each way, and the grey triangle
        // below is the paper folded over there.
        const wxPoint sheet[] = {{0, 0}, {w - 10, 0}, {w - 1, 10}, {w - 1, h - 1}, {0, h - 1}};
        dc.DrawPolygon(5, sheet, 0, 0, wxODDEVEN_RULE);
        dc.SetBrush(wxBrush(wxColour(192, 192, 192)));
        const wxPoint fold[] = {{w - 10, 0}, {w - 10, 10}, {w - 1, 10}};
        dc.DrawPolygon(3, fold);
        dc.SetPen(wxPen(*wxWHITE, 1));
        dc.SetBrush(*wxRED_BRUSH);
        dc.DrawRectangle(1, 1, 10, 10);
        dc.DrawLine(1, 1, 10, 10);
        dc.DrawLine(1, 10, 10, 1);
        // The bitmap has to be out of the DC before its pixels are read by ConvertToImage.
        dc.SelectObject(wxNullBitmap);
    }
    return surface.ConvertToImage();
}

// The background fill of both displays' paint: w x h, at least 16 each.
wxSize fillBackground(wxDC& dc, const wxSize& size, const wxColour& background)
{
    const int w = std::max(size.GetWidth(), 16), h = std::max(size.GetHeight(), 16);
    clearTo(dc, background, w, h);
    return {w, h};
}

void drawImage(wxDC& dc, const wxImage& image)
{
    // An invalid image draws nothing, which leaves the background in view.
    if (image.IsOk())
        dc.DrawBitmap(wxBitmap(image), 0, 0, true);
}

// Steps 2 to 4 of placing a picture display: the background, and the label
// above the window when the display has a name.
wxBoxSizer* place(wxWindow* window, wxWindow* parent, wxSizer& sizer, const std::string& name, wxStaticText** label)
{
    window->SetBackgroundColour(parent->GetBackgroundColour());
    if (name.empty()) {
        sizer.Add(window, 0, wxALL, 10);
        return nullptr;
    }
    *label =
        new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    auto* own = new wxBoxSizer(wxVERTICAL);
    own->Add(*label, 0, wxTOP | wxBOTTOM, 5);
    own->Add(window, 0, wxLEFT | wxRIGHT, 7);
    sizer.Add(own, 0, wxLEFT | wxRIGHT, 14);
    return own;
}

} // namespace

// Recognises PNG, GIF, BMP and JPEG by their first bytes. False means "not known to be too large":
// it is also the answer for an unreadable file, one shorter than 26 bytes, or another format, and
// then width and height are not written.
bool pictureTooLarge(const wxString& path, long* width, long* height)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    // 26 bytes reach to the end of the last field used, the BMP height at offsets 22 to 25.
    unsigned char head[26] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    long w = 0, h = 0;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
        // PNG stores unsigned 32-bit numbers, while long has only 32 bits on some platforms, so
        // larger ones are cut to the biggest positive value and do not turn negative.
        w = static_cast<long>(std::min<unsigned long>(support::load_be32(head + 16), 0x7fffffff));
        h = static_cast<long>(std::min<unsigned long>(support::load_be32(head + 20), 0x7fffffff));
    } else if (head[0] == 'G' && head[1] == 'I' && head[2] == 'F') {
        w = support::load_le16(head + 6), h = support::load_le16(head + 8);
    } else if (head[0] == 'B' && head[1] == 'M') {
        // A BMP stored from the top row down has a negative height, so the sign is dropped.
        w = std::labs(std::int32_t(support::load_le32(head + 18))),
        h = std::labs(std::int32_t(support::load_le32(head + 22)));
    } else if (head[0] == 0xFF && head[1] == 0xD8) {
        in.clear();
        if (!jpegSize(in, &w, &h))
            return false;
    } else {
        return false;
    }
    *width = w, *height = h;
    // Multiplied as long long, since the product may not fit a long. The limit is 67108864: 8192 x
    // 8192 still passes, while 10000 x 7000 = 70000000 is too large.
    return static_cast<long long>(w) * h > kMaxPicturePixels;
}

// Built on the first call and then shared by all displays, so it costs one scaling for the whole
// program.
const wxImage& timeoutClock()
{
    static const wxImage clock = wxImage(Timeout_xpm).Scale(16, 16, wxIMAGE_QUALITY_NORMAL);
    return clock;
}

// ---- picture of a state ------------------------------------------------------------

wxBEGIN_EVENT_TABLE(BitmapDisplay, wxWindow) EVT_PAINT(BitmapDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(BitmapDisplay::OnEraseBackGround) wxEND_EVENT_TABLE()

        BitmapDisplay::BitmapDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                     boost::shared_ptr<Signal> signal, wxEvtHandler* handler, const wxSize& size)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, size, wxTRANSPARENT_WINDOW | wxFULL_REPAINT_ON_RESIZE,
               wxString::FromUTF8(name)),
      Logger("BitmapDisplay"), m_Parent(parent), m_Size(size), m_EventHandler(handler), m_Signal(std::move(signal))
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_Signal->registerListener(this);
    m_Sizer = place(this, parent, sizer, name, &m_Label);
    initHandlers();
    DrawErrorBackground();
    SetSize(m_Size);
    // Only reported: the display is built all the same and goes on to ask for the value as an int.
    if (m_Signal->getType() == Signal::TYPE_DOUBLE)
        logf(LL_ERROR, "BitmapDisplay can only handle integers.\n");
}

// The signal may outlive the window, and would otherwise notify an object that is gone.
BitmapDisplay::~BitmapDisplay() { m_Signal->unregisterListener(this); }

void BitmapDisplay::DrawErrorBackground()
{
    const wxSize size = GetSize();
    m_ErrorImage = errorPicture(size.GetWidth(), size.GetHeight(), m_Parent->GetBackgroundColour());
}

// Adds the picture for one value. A failure at any step is logged and leaves the list as it was,
// so that value shows the error sheet. When a value is added twice, the first picture is the one
// shown, because the search stops there.
void BitmapDisplay::AddState(int value, const std::string& file)
{
    const wxString path = wxString::FromUTF8(file);
    if (!wxFileExists(path)) {
        logf(LL_ERROR, "Object %p cannot access image file: %s\n", static_cast<void*>(this), file.c_str());
        return;
    }
    wxImage picture = decode(path, *this);
    // Gives the picture an alpha channel before it is scaled; a mask, if it has one, is turned
    // into transparency by this.
    if (picture.IsOk() && !picture.HasAlpha())
        picture.InitAlpha();
    if (!picture.IsOk()) {
        logf(LL_ERROR, "Cannot open loaded image\n");
        return;
    }
    const wxImage scaled = scaledTo(picture, m_Size);
    // Converted once here, so that a paint only has to draw the bitmap.
    const wxBitmap bitmap = scaled.IsOk() ? wxBitmap(scaled) : wxBitmap();
    if (!bitmap.IsOk()) {
        logf(LL_ERROR, "Cannot open rescaled image\n");
        return;
    }
    m_States.emplace_back(value, bitmap);
}

// A missing file removes the time-out picture set before, and paint then falls back to the error
// sheet with a clock. A file that exists but does not decode leaves the earlier picture in place.
void BitmapDisplay::AddTimeoutImage(const std::string& file)
{
    const wxString path = wxString::FromUTF8(file);
    if (!wxFileExists(path)) {
        m_TimeoutImage = wxImage();
        return;
    }
    wxImage picture = decode(path, *this);
    if (!picture.IsOk())
        return;
    if (!picture.HasAlpha())
        picture.InitAlpha();
    m_TimeoutImage = scaledTo(picture, m_Size);
    if (!m_TimeoutImage.IsOk())
        logf(LL_ERROR, "Cannot open rescaled timeout image\n");
}

int BitmapDisplay::getIntValue() const { return signalIntValue(*m_Signal, -1); }

// Looks up the picture for the present value. Without a match the current bitmap is not touched,
// so a caller that wants to notice this must have cleared it first, as updateDisplay does.
void BitmapDisplay::updateCurrentImage(bool notify, wxEventType type)
{
    const int value = getIntValue();
    if (m_TimedOut) {
        m_CurrentBitmap = wxBitmap();
    } else {
        for (const auto& [stateValue, picture] : m_States)
            if (stateValue == value) {
                m_CurrentBitmap = picture;
                break;
            }
    }
    // paint passes false: posting from there would ask for another update on every repaint.
    if (notify)
        postDisplayEvent(m_EventHandler, type, this);
}

// The notifications come on the bus and dispatcher threads: they record the
// time-out state and post; the picture is chosen on the GUI thread.
void BitmapDisplay::valueChanged(boost::shared_ptr<Signal>)
{
    // Stored before the event is posted, so that the repaint it leads to already sees the new
    // state.
    m_TimedOut = false;
    postDisplayEvent(m_EventHandler, UPDATE_DISPLAY, this);
}

void BitmapDisplay::signalTimeout(boost::shared_ptr<Signal>)
{
    m_TimedOut = true;
    postDisplayEvent(m_EventHandler, TIMEOUT_DISPLAY, this);
}

void BitmapDisplay::updateDisplay()
{
    // Drops the chosen picture, which makes the next paint look it up again from the signal's
    // value.
    m_CurrentBitmap = wxBitmap();
    Refresh(true);
}

void BitmapDisplay::timeoutDisplay()
{
    m_CurrentBitmap = wxBitmap();
    Refresh(true);
}

void BitmapDisplay::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    paint(dc);
}

// Ends in one of three ways: the picture for the value, the time-out view, or the error sheet with
// the value written on it. The last covers both a display without states and a value that none of
// them matches.
void BitmapDisplay::paint(wxDC& dc)
{
    const wxSize size = fillBackground(dc, m_Size, m_Parent->GetBackgroundColour());
    // Read once, because a notification may change the member during the paint and the branches
    // below have to agree.
    const bool timedOut = m_TimedOut;
    if (!m_States.empty() && !timedOut) {
        // The bitmap is kept between paints, so uncovering the window does not read the signal
        // again.
        if (!m_CurrentBitmap.IsOk())
            updateCurrentImage(false, UPDATE_DISPLAY);
        if (m_CurrentBitmap.IsOk()) {
            dc.DrawBitmap(m_CurrentBitmap, 0, 0, true);
            return;
        }
    } else if (timedOut) {
        if (m_TimeoutImage.IsOk()) {
            drawImage(dc, m_TimeoutImage);
        } else {
            drawImage(dc, m_ErrorImage);
            // The clock is 16 pixels square, so 8 less than the middle centres it: in a width of
            // 100 it starts at 42.
            dc.DrawBitmap(wxBitmap(timeoutClock()), size.GetWidth() / 2 - 8, size.GetHeight() / 2 - 8, true);
        }
        return;
    }
    drawErrorImage(dc, wxString::FromUTF8(geometry::wholeValueText(getIntValue(), m_Signal->getDisplay() ==
                                                                                      Signal::DISPLAY_HEXADECIMAL)));
}

void BitmapDisplay::drawErrorImage(wxDC& dc, const wxString& text)
{
    // The same lower limit as in errorPicture, so the text is centred on the sheet as it was
    // drawn.
    const int w = std::max(m_Size.GetWidth(), 16), h = std::max(m_Size.GetHeight(), 16);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetFont(*wxSMALL_FONT);
    dc.Clear();
    drawImage(dc, m_ErrorImage);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(text, &tw, &th);
    // Centred by half the text's size: on a sheet 64 wide, a text 20 wide starts at 32 - 10 = 22.
    dc.DrawText(text, w / 2 - tw / 2, h / 2 - th / 2);
}

// ---- fixed picture ------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(StaticBitmapDisplay, wxWindow) EVT_PAINT(StaticBitmapDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(StaticBitmapDisplay::OnEraseBackGround) wxEND_EVENT_TABLE()

        StaticBitmapDisplay::StaticBitmapDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                                 const std::string& path, const wxSize& size)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, size, wxTRANSPARENT_WINDOW | wxFULL_REPAINT_ON_RESIZE,
               wxString::FromUTF8(name)),
      Logger("StaticBitmapDisplay"), m_Parent(parent), m_Size(size)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetSize(size);
    m_Path = wxString::FromUTF8(path);
    m_Sizer = place(this, parent, sizer, name, &m_Label);
    initHandlers();
    // The error sheet is for a path that is empty or leads to no file. A file that exists but does
    // not decode leaves an invalid image, and paint then shows the plain background.
    if (m_Path.empty() || !wxFileExists(m_Path))
        DrawErrorBackground();
    else
        load();
}

void StaticBitmapDisplay::DrawErrorBackground()
{
    m_Image = errorPicture(m_Size.GetWidth(), m_Size.GetHeight(), m_Parent->GetBackgroundColour());
}

void StaticBitmapDisplay::load()
{
    // Kept apart from the scaled image so that the warning below is given only when scaling fails,
    // not when decoding did.
    const wxImage picture = decode(m_Path, *this);
    m_Image = scaledTo(picture, m_Size);
    if (picture.IsOk() && !m_Image.IsOk())
        logf(LL_WARNING, "Cannot open rescaled image\n");
}

// False means that there is no such file, and the picture and path shown so far stay. True says
// only that the file exists: the new path is taken and the old picture replaced even if the file
// does not decode.
bool StaticBitmapDisplay::SetBitmap(const std::string& file)
{
    const wxString path = wxString::FromUTF8(file);
    if (path.empty() || !wxFileExists(path))
        return false;
    m_Path = path;
    load();
    // Nothing else triggers a paint here, as this display follows no signal.
    Refresh();
    return true;
}

void StaticBitmapDisplay::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    paint(dc);
}

void StaticBitmapDisplay::paint(wxDC& dc)
{
    fillBackground(dc, m_Size, m_Parent->GetBackgroundColour());
    drawImage(dc, m_Image);
}

} // namespace tarnix::suite::modules::signals
