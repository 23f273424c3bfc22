// Shared helpers of the layout tests: the toolkit is started once for the
// whole program, and a toolkit assertion fails the running test.
#pragma once

#include <gtest/gtest.h>
#include <wx/window.h>

#include <string>
#include <vector>

namespace formstest
{

// The window with this id below root (root itself included), as T, or null.
template <class T> T* find(wxWindow* root, int id)
{
    return dynamic_cast<T*>(root->FindWindow(id));
}

// Every window below root, depth first, root excluded.
std::vector<wxWindow*> descendants(wxWindow* root);

// All windows below root with this exact class and text (see text()).
std::vector<wxWindow*> findByLabel(wxWindow* root, const wxString& className, const wxString& label);

// Lets the toolkit deliver what is waiting, idle events included.
void pump();

// Pumps for a while, so that sizes and drawing requested of the display arrive.
void settle();

// Destroys a top-level window now (not at the next idle time).
void destroyNow(wxWindow* topLevel);

// Counts the destruction of every window below root, each one by itself.
class DestroyCounter
{
public:
    explicit DestroyCounter(wxWindow* root);
    ~DestroyCounter();
    size_t watched() const { return m_windows.size(); }
    // Windows destroyed more than once, and windows never destroyed.
    std::vector<wxWindow*> twice() const;
    std::vector<wxWindow*> never() const;

private:
    std::vector<wxWindow*> m_windows;
    std::vector<int> m_count;
};

// The label of a window as shown (for text fields and spin controls: their value).
std::string text(wxWindow* window);

// One control that hand-written code reaches by its id: exactly one window
// below the root carries the id, of this class, showing this text (null: any).
struct ControlRow
{
    int id;
    const char* className;
    const char* text;
};
void expectControls(wxWindow* root, const std::vector<ControlRow>& rows);

// Windows without an id of their own (labels, boxes): how many carry the label.
struct LabelRow
{
    const char* className;
    const char* label;
    size_t count;
};
void expectLabels(wxWindow* root, const std::vector<LabelRow>& rows);

} // namespace formstest
