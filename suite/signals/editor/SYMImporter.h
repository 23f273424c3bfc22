#pragma once
// The importer of symbol files (*.sym): a forgiving line reader that takes
// what it understands into messages, lists and signals and writes one
// complaint line per problem.
#include <cstdint>
#include <string>

#include "suite/signals/editor/Importers.h"
#include "signals/Signal.h"
#include "signals/SignalList.h"

struct SYM_SectionRow {
    int state;
    const char* line;
};
// The section lines and the reader's states; closed by a row without text.
extern const SYM_SectionRow SYM_SectionTable[];
// Besides the letters, the characters that may mark the multiplexer.
extern const char AllowedMuxSigns[];

class SYMImporter : public BasicImporter {
public:
    explicit SYMImporter(std::string path) : BasicImporter(std::move(path)) { }
    bool import() override;

    boost::shared_ptr<tarnix::signals::Signal> getSignal(std::string line);

    static bool getSignalRange(const std::string& picture, char c, uint8_t* startBit, uint8_t* startByte,
                               uint8_t* length);
    static bool checkDisplayFormat(char letter, const boost::shared_ptr<tarnix::signals::Signal>& signal);
    static bool checkOptions(const std::string& item, const boost::shared_ptr<tarnix::signals::Signal>& signal,
                             char decimalSeparator);
    static bool checkVariableTypes(const std::string& word, const boost::shared_ptr<tarnix::signals::Signal>& signal);
    static bool validateMuxer(char c);

private:
    enum { STATE_HEADER = 7, STATE_UNKNOWN = 8 };
    void complain(const std::string& text);
    void finishBlock();
    void pictureLine(const std::string& text);
    void muxLine(const std::string& line);
    // Places the multiplexer of a new multiplexed message on its picture bits.
    void placeMultiplexer();
    // Places the signal of character c on the bits of the picture, in its
    // byte order (known once the line's items are read).
    void placeSignal(char c, const boost::shared_ptr<tarnix::signals::Signal>& signal);
    // A number of the file for an unsigned field: a negative, infinite or
    // too large value (above limit) is complained about and clamped.
    uint32_t readUnsigned(const std::string& text, char separator, uint32_t limit);

    bool m_generate = false;
    char m_muxChar = '*';
    char m_decimalSeparator = ',';
    uint32_t m_identifier = 0;
    // False after an "ID=" line that holds no number: the message is dropped.
    bool m_identifierRead = true;
    uint32_t m_period = 0;
    unsigned long m_lineNumber = 0;
    std::string m_picture;
    std::string m_messageName;
    boost::shared_ptr<tarnix::signals::SignalList> m_currentList;
    boost::shared_ptr<tarnix::signals::Message> m_currentMessage;
    // Whether the current message was made by this block (and so is
    // appended when the block ends), and the line of its picture.
    bool m_ownMessage = false;
    unsigned long m_pictureLine = 0;
};
