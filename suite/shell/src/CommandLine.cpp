/*
 * Builds the option table once and returns it. The entries hold bare char pointers, so each
 * translated text is first copied into static storage that outlives the call.
 */
#include "suite/shell/src/CommandLine.h"

#include <wx/intl.h>

#include <string>

namespace {

wxCmdLineEntryDesc g_cmdLineDesc[4];
bool g_cmdLineFilled = false;

// The translated texts stay for the whole run: the table holds pointers.
const char* keep(const wxString& text)
{
    // Seven texts are kept, one for the parameter and three for each switch, so eight places
    // suffice; another switch needs a larger store.
    static std::string store[8];
    static int used = 0;
    store[used] = text.utf8_string();
    return store[used++].c_str();
}

} // namespace

const wxCmdLineEntryDesc* suiteCommandLine()
{
    // The language has to be set before the first call, since _() translates only then.
    if (!g_cmdLineFilled) {
        g_cmdLineFilled = true;
        g_cmdLineDesc[0] = {wxCMD_LINE_PARAM,         nullptr, nullptr, keep(_("config file")), wxCMD_LINE_VAL_STRING,
                            wxCMD_LINE_PARAM_OPTIONAL};
        g_cmdLineDesc[1] = {
            wxCMD_LINE_SWITCH, keep(_("p")), keep(_("prev")), keep(_("load previous config")), wxCMD_LINE_VAL_NONE, 0};
        g_cmdLineDesc[2] = {wxCMD_LINE_SWITCH,         keep(_("h")),        keep(_("help")),
                            keep(_("show this help")), wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP};
        g_cmdLineDesc[3] = {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0};
    }
    return g_cmdLineDesc;
}
