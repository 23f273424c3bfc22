#pragma once
// Importers of messages from other files into the signal database editor:
// the shared base with its file handling, complaint text and number reader,
// the factory that picks an importer by the file's extension, and the
// importer of suite documents. The symbol file importer is SYMImporter.h.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "signals/Message.h"

class BasicImporter {
public:
    explicit BasicImporter(std::string path);
    virtual ~BasicImporter();
    BasicImporter(const BasicImporter&) = delete;
    BasicImporter& operator=(const BasicImporter&) = delete;

    // Opens the file and reads it; false when it could not be opened or the
    // importer complained (the complaints are in getError()).
    bool initialize();
    virtual bool import() = 0;

    std::vector<boost::shared_ptr<tarnix::signals::Message>> getMsgList() const { return m_messages; }
    std::string getError() const { return m_errorText.str(); }

    // The number reader of the importers: blanks and tabs removed; a trailing
    // lower-case "h" reads the rest as hexadecimal (32 bits, wrapping, other
    // characters skipped); otherwise the first decimal separator stands for
    // "." and the longest leading decimal number is read (0 when there is
    // none; a number too large for a double reads as an infinity).
    static double getNumberFromString(std::string text, char decimalSeparator);

protected:
    bool m_hasErrors = false;
    std::string m_path;
    std::ifstream m_input;
    std::stringstream m_errorText;
    std::vector<boost::shared_ptr<tarnix::signals::Message>> m_messages;
};

class PXQImporter : public BasicImporter {
public:
    explicit PXQImporter(std::string path) : BasicImporter(std::move(path)) { }
    bool import() override;
};

struct ExtensionRow {
    int kind;
    const char* extension;
};
// Kind 0: suite documents, kind 1: symbol files; closed by a row without text.
extern const ExtensionRow ExtensionTable[];

class ImporterFactory {
public:
    // A new importer for the path (owned by the caller), or null when the
    // text after the path's last "." names no supported kind.
    static BasicImporter* Create(std::string path);
};
