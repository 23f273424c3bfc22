// The converters' error value: a failure's status code together with its
// reason in words, made where the fault is found and carried up unchanged to
// the program that shows it. Formats, endpoints and platform sessions return
// it (or keep it as their last error); the console and the wizard print it.
//
//     dux::Error Open(const std::wstring& path)
//     {
//         if (fd < 0)
//             return dux::SystemError(ImageStatus::OpenFailed, L"cannot open " + path, errno);
//         return {};
//     }
//     ...
//     if (dux::Error error = Open(path))
//         ConsoleOut(dux::ShowError(Phrase("IDS_..._OPEN_IMAGE"), error));
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace dux {

// One failure, or none (code 0). The code is the operation's status (an
// image status code, -1 for a refusal of the programs, a platform's number);
// the reason says what was wrong, in the words of the place that found it
// ("out.vhd is a folder", "cannot write out.qcow2: No space left on device").
class Error {
public:
    Error() = default;
    Error(int32_t code, std::wstring reason) : m_code(code), m_reason(std::move(reason)) { }

    int32_t Code() const { return m_code; }
    const std::wstring& Reason() const { return m_reason; }
    bool Failed() const { return m_code != 0; }
    // True for a failure: `if (dux::Error e = Step()) return e;`.
    explicit operator bool() const { return Failed(); }

    // The same failure with the caller's context in front of the reason
    // ("the parent of a.vhd: " + reason); no failure stays none.
    Error Within(const std::wstring& context) const;
    // The same failure under another code (a write's failure reported as the
    // copy's write status), the reason kept.
    Error WithCode(int32_t code) const { return Failed() ? Error(code, m_reason) : Error(); }

    bool operator==(const Error&) const = default;

private:
    int32_t m_code = 0;
    std::wstring m_reason;
};

// The system's words for an errno value ("No space left on device").
std::wstring SystemReason(int errnoValue);
// A failure of a system call: the reason is what + ": " + the system's words.
Error SystemError(int32_t code, const std::wstring& what, int errnoValue);

// What a status code means where no place gave a reason (the image status
// codes; any other code is named by its number).
std::wstring StatusReason(int32_t code);

// A value, or the failure that kept it from being made.
template <class T> class Expected {
public:
    Expected(T value) : m_state(std::move(value)) { }
    Expected(Error error) : m_state(std::move(error)) { }

    bool HasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return HasValue(); }
    T& Value() { return std::get<0>(m_state); }
    const T& Value() const { return std::get<0>(m_state); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    // The failure; none while a value is held.
    Error GetError() const { return HasValue() ? Error() : std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// The lines a program shows for a failure: the message first (a fixed text
// of the program, with the code where that text carries it), a line end,
// then a blank and the reason and a line end. The reason is the failure's,
// or StatusReason of its code where it has none; its control characters are
// escaped, for reasons often hold outside text (names of files and hosts,
// a peer's answer). An empty message gives the reason line alone.
std::wstring ShowError(const std::wstring& message, const Error& error);
// The reason as ShowError prints it (escaped, never empty for a failure).
std::wstring ShownReason(const Error& error);
// One line for the log: message, ": " and the reason, as UTF-8 (the logger
// escapes it when it writes it).
std::string LogText(const std::wstring& message, const Error& error);

} // namespace dux
