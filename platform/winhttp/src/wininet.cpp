// WinINet's URL reading over the WinHTTP subset: each window of the resource
// is one ranged GET on a connection of its own, so memory stays bounded and
// the read position can move anywhere.
#include <wininet.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Stored in each Handle at construction and compared by As and InternetCloseHandle before they use
// anything else in the object.
constexpr uint32_t kMagic = 0x494E4554;

// Common head of both handle kinds. An HINTERNET given out by this file points at one of these, so
// As can read magic and file before it knows the derived type. The virtual destructor lets
// InternetCloseHandle delete either kind through this base.
struct Handle {
    explicit Handle(bool isFile) : file(isFile) { }
    virtual ~Handle() = default;
    uint32_t magic = kMagic;
    bool file;
};

// Owns the WinHTTP session and closes it on destruction. The null test serves InternetOpenW, which
// deletes a Session whose WinHttpOpen failed.
struct Session : Handle {
    Session() : Handle(false) { }
    ~Session() override
    {
        if (http)
            WinHttpCloseHandle(http);
    }
    HINTERNET http = nullptr;
};

// One opened URL with its read state. It borrows the Session without owning it, and Fetch goes
// through session->http for later windows, so the session has to stay open as long as reads may
// need another window.
struct File : Handle {
    File() : Handle(true) { }
    Session* session = nullptr;
    std::wstring host, path, headers;
    INTERNET_PORT port = 0;
    bool secure = false;
    DWORD status = 0;
    bool ranged = false; // the server answers ranges
    uint64_t total = 0; // length of the whole resource
    uint64_t position = 0; // next byte to hand out
    uint64_t windowStart = 0; // resource offset of window[0]
    std::string window;
};

// Status line of the latest reply with status 400 or above that Fetch saw on this thread. Later
// successes leave it in place.
thread_local std::wstring t_lastResponse;

// Returns FALSE so that a caller can set the error and leave in one statement. The functions
// returning bool use it too.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Turns a handle into its type, or returns null with the error set. T and file must agree, since
// the cast rests on the flag alone: Session goes with false, File with true.
template <class T> T* As(HINTERNET h, bool file)
{
    Handle* handle = static_cast<Handle*>(h);
    if (!handle || handle->magic != kMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (handle->file != file) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return static_cast<T*>(handle);
}

// WinHTTP's codes of the failures that reach here are WinINet's, but for
// the TLS failure, which WinINet reports as a channel error.
DWORD FromWinHttp(DWORD error)
{
    return error == ERROR_WINHTTP_SECURE_FAILURE ? ERROR_INTERNET_SECURITY_CHANNEL_ERROR : error;
}

// Returns the value of the first header with this name, or an empty string. The search starts at
// the first line break, which skips the status line. Names from the reply are lowered before
// comparing, so lowerName must already be in lower case.
std::string HeaderValue(const std::string& headers, const char* lowerName)
{
    size_t at = headers.find("\r\n");
    while (at != std::string::npos && at + 2 < headers.size()) {
        const size_t next = headers.find("\r\n", at + 2);
        const std::string line = headers.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (name == lowerName) {
                std::string value = line.substr(colon + 1);
                // For a value of nothing but blanks the search gives npos, and the erase then
                // empties it.
                value.erase(0, value.find_first_not_of(" \t"));
                return value;
            }
        }
        at = next;
    }
    return {};
}

bool ParseNumber(const std::string& text, uint64_t* out)
{
    // Nineteen digits is the longest length that cannot overflow: 9999999999999999999 is below
    // 2^64, while twenty digits may exceed it. On failure *out keeps its old value.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

// One GET of [start, start + window) into f->window; false with the error set.
bool Fetch(File* f, uint64_t start)
{
    HINTERNET connect = WinHttpConnect(f->session->http, f->host.c_str(), f->port, 0);
    if (!connect)
        return Fail(FromWinHttp(GetLastError()));
    HINTERNET request = WinHttpOpenRequest(connect, L"GET", f->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, f->secure ? WINHTTP_FLAG_SECURE : 0);
    // The caller's headers may lack the closing line break. Without it the Range line would run
    // into their last line.
    std::wstring headers = f->headers;
    if (!headers.empty() && headers.size() >= 2 && headers.compare(headers.size() - 2, 2, L"\r\n") != 0)
        headers += L"\r\n";
    // Both ends of a byte range are inclusive, hence the -1: from start 0 with a window of W bytes
    // this asks for 0 to W-1.
    headers +=
        L"Range: bytes=" + std::to_wstring(start) + L"-" + std::to_wstring(start + INTERNET_READ_WINDOW - 1) + L"\r\n";
    // A null request skips the send, so a failed WinHttpOpenRequest is handled by the same path.
    // The length DWORD(-1) says that the headers end at their terminator.
    bool ok = request && WinHttpSendRequest(request, headers.c_str(), DWORD(-1), nullptr, 0, 0, 0) &&
              WinHttpReceiveResponse(request, nullptr);
    // Taken right after the failing call, before the handles are closed, so that nothing later can
    // replace it.
    DWORD error = ok ? 0 : FromWinHttp(GetLastError());
    std::string raw, body;
    DWORD status = 0;
    if (ok) {
        DWORD length = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &length,
                            nullptr);
        DWORD bytes = 0;
        // Called without a buffer to learn the size in bytes. The second call fills the text and
        // sets bytes to the length without the terminator, to which wide is then cut.
        WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &bytes, nullptr);
        std::wstring wide(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = DWORD(wide.size() * sizeof(wchar_t));
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, wide.data(), &bytes, nullptr)) {
            wide.resize(bytes / sizeof(wchar_t));
            for (wchar_t c : wide)
                raw += char(c & 0xFF);
        }
        DWORD available = 0;
        while (WinHttpQueryDataAvailable(request, &available) && available) {
            const size_t at = body.size();
            // The body grows by what is announced and is cut back to what arrived. Since got
            // starts at 0, a read that delivers nothing adds nothing and ends the loop.
            body.resize(at + available);
            DWORD got = 0;
            WinHttpReadData(request, body.data() + at, available, &got);
            body.resize(at + got);
            if (!got)
                break;
        }
    }
    if (request)
        WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    if (!ok)
        return Fail(error);

    f->status = status;
    const std::string contentRange = HeaderValue(raw, "content-range");
    // For "bytes 0-99/1000" the slash is at 10 and the total is 1000. An unknown total, written as
    // "*", fails in ParseNumber and leaves hasTotal false.
    const size_t slash = contentRange.rfind('/');
    uint64_t total = 0;
    const bool hasTotal = slash != std::string::npos && ParseNumber(contentRange.substr(slash + 1), &total);
    if (status == 206) {
        uint64_t first = 0;
        const size_t dash = contentRange.find('-');
        // A partial reply must start at the byte asked for and fit in the stated total. With
        // "bytes 0-99/1000" the dash is at 7, so first is 0. The prefix test comes before the
        // substr because it guarantees that the dash lies at 6 or later.
        if (!hasTotal || contentRange.compare(0, 6, "bytes ") != 0 || dash == std::string::npos ||
            !ParseNumber(contentRange.substr(6, dash - 6), &first) || first != start || first + body.size() > total)
            return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        // Reached after all checks, so a rejected reply leaves the previous window and total as
        // they were.
        f->ranged = true;
        f->status = 200; // what the GET of the whole resource answers
        f->total = total;
        f->windowStart = start;
        f->window = std::move(body);
        return true;
    }
    if (status == 416 && start == 0) {
        // A range of an empty resource cannot be satisfied: nothing to read.
        f->status = 200;
        f->total = hasTotal ? total : 0;
        f->windowStart = 0;
        f->window.clear();
        return true;
    }
    // Keeps the status line for InternetGetLastResponseInfoW. For the first window an error reply
    // still counts as a success below: its body becomes readable and its code shows through
    // HttpQueryInfoW.
    if (status >= 400) {
        const size_t eol = raw.find("\r\n");
        const std::string line = raw.substr(0, eol);
        t_lastResponse.assign(line.begin(), line.end());
    }
    if (start != 0) // a later window came back whole, or as an error: the resource is no longer read
        return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    // The whole body: a server without ranges, or an error reply.
    f->ranged = false;
    f->total = body.size();
    f->windowStart = 0;
    f->window = std::move(body);
    return true;
}

// Splits the URL into secure, port, path and host. On failure it sets the error and may leave f
// partly filled; InternetOpenUrlW deletes f in that case.
bool ParseUrl(const std::wstring& url, File* f)
{
    size_t rest;
    if (url.compare(0, 8, L"https://") == 0) {
        f->secure = true;
        f->port = INTERNET_DEFAULT_HTTPS_PORT;
        rest = 8;
    } else if (url.compare(0, 7, L"http://") == 0) {
        f->port = INTERNET_DEFAULT_HTTP_PORT;
        rest = 7;
    } else {
        return Fail(url.find(L"://") == std::wstring::npos ? ERROR_INTERNET_INVALID_URL
                                                           : ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    const size_t slash = url.find_first_of(L"/?", rest);
    std::wstring authority = url.substr(rest, slash == std::wstring::npos ? std::wstring::npos : slash - rest);
    f->path = slash == std::wstring::npos ? L"/" : url.substr(slash);
    if (!f->path.empty() && f->path[0] == L'?')
        f->path = L"/" + f->path;
    if (authority.find(L'@') != std::wstring::npos)
        return Fail(ERROR_INTERNET_INVALID_URL);
    const size_t colon = authority.rfind(L':');
    if (colon != std::wstring::npos) {
        unsigned long port = 0;
        const std::wstring digits = authority.substr(colon + 1);
        // At most five digits keeps the conversion within 99999, and the last tests narrow it to 1
        // through 65535.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of(L"0123456789") != std::wstring::npos ||
            (port = std::wcstoul(digits.c_str(), nullptr, 10)) == 0 || port > 65535)
            return Fail(ERROR_INTERNET_INVALID_URL);
        f->port = INTERNET_PORT(port);
        authority.resize(colon);
    }
    // Checked after the port is cut off, so ":80" alone counts as an empty host. Refusing brackets
    // rules out IPv6 literals.
    if (authority.empty() || authority.find_first_of(L" []") != std::wstring::npos)
        return Fail(ERROR_INTERNET_INVALID_URL);
    // The path goes into the request line, so spaces, control characters and anything beyond ASCII
    // are refused; the caller has to percent-encode them.
    for (wchar_t c : f->path)
        if (c <= L' ' || c > 0x7E)
            return Fail(ERROR_INTERNET_INVALID_URL);
    f->host = authority;
    return true;
}

} // namespace

extern "C" {

// Uses the agent alone. Access type, proxy names and flags are ignored, and the session connects
// without a proxy.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD)
{
    auto* s = new Session;
    s->http = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s->http) {
        delete s;
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    return s;
}

// Fetches the first window before returning, so status and total length are known as soon as the
// caller has the handle. The flags and the context are ignored.
HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD, DWORD_PTR)
{
    Session* s = As<Session>(session, false);
    if (!s)
        return nullptr;
    if (!url) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto* f = new File;
    f->session = s;
    if (headers)
        f->headers = headersLength == DWORD(-1) ? std::wstring(headers) : std::wstring(headers, headersLength);
    if (!ParseUrl(url, f) || !Fetch(f, 0)) {
        // Saved across the delete, whose cleanup might change the thread's last error.
        const DWORD error = GetLastError();
        delete f;
        SetLastError(error);
        return nullptr;
    }
    return f;
}

// Answers from the fields Fetch has set and sends nothing. Content length means the whole
// resource, not the current window; other levels are reported as missing headers.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD)
{
    File* f = As<File>(request, true);
    if (!f)
        return FALSE;
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD level = infoLevel & ~DWORD(HTTP_QUERY_FLAG_NUMBER);
    uint64_t value;
    if (level == HTTP_QUERY_CONTENT_LENGTH)
        value = f->total;
    else if (level == HTTP_QUERY_STATUS_CODE)
        value = f->status;
    else
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        *static_cast<DWORD*>(buffer) = DWORD(value);
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    // Lengths are in bytes. A buffer that is too small gets the size with the terminator, a
    // success the size without it: "200" needs four characters and reports three.
    const std::wstring text = std::to_wstring(value);
    const DWORD need = DWORD((text.size() + 1) * sizeof(wchar_t));
    if (!buffer || *bufferLength < need) {
        *bufferLength = need;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), need);
    *bufferLength = need - sizeof(wchar_t);
    return TRUE;
}

// Copies from the window and fetches a new one whenever the position leaves it. With a window of 0
// to 99, position 90 and 50 bytes wanted, it copies 10, fetches from 100 and copies 40. At the end
// of the resource it returns TRUE with 0 bytes read.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    File* f = As<File>(file, true);
    if (!f)
        return FALSE;
    if (!read || (toRead && !buffer))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    while (done < toRead && f->position < f->total) {
        const uint64_t windowEnd = f->windowStart + f->window.size();
        if (f->position < f->windowStart || f->position >= windowEnd) {
            if (!f->ranged || !Fetch(f, f->position)) {
                if (!f->ranged)
                    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
                *read = done;
                // Bytes already copied are reported as a success. The position still lies outside
                // the window, so the next call tries the fetch again.
                return done ? TRUE : FALSE;
            }
            // An empty window would not move the position, and the loop would fetch the same range
            // for ever.
            if (f->window.empty())
                break;
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(toRead - done, windowEnd - f->position));
        std::memcpy(static_cast<char*>(buffer) + done, f->window.data() + (f->position - f->windowStart), n);
        done += DWORD(n);
        f->position += n;
    }
    *read = done;
    return TRUE;
}

// Moves the read position without any request; the next InternetReadFile fetches if it has to. A
// position past the end is accepted and then reads 0 bytes.
DWORD InternetSetFilePointer(HINTERNET file, LONG distance, PLONG high, DWORD moveMethod, DWORD_PTR)
{
    File* f = As<File>(file, true);
    if (!f)
        return INVALID_SET_FILE_POINTER;
    // With high given, the two halves form one signed 64-bit distance: high -1 and distance -10
    // make -10. Without it distance alone is sign-extended.
    const int64_t move = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(distance)) : int64_t(distance);
    int64_t base = moveMethod == FILE_BEGIN ? 0 : moveMethod == FILE_CURRENT ? int64_t(f->position) : int64_t(f->total);
    if (moveMethod > FILE_END || base + move < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const uint64_t to = uint64_t(base + move);
    if (!f->ranged && to != f->position && to >= f->window.size() && to < f->total) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    f->position = to;
    if (high)
        *high = LONG(to >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so the cleared error is
    // what tells that success from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(to);
}

// Gives this thread's t_lastResponse. Lengths here are in characters, unlike the bytes of
// HttpQueryInfoW: with the terminator when the buffer is too small, without it on success.
BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD bufferLength)
{
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    if (error)
        *error = 0;
    if (!buffer || *bufferLength < t_lastResponse.size() + 1) {
        *bufferLength = DWORD(t_lastResponse.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, t_lastResponse.c_str(), (t_lastResponse.size() + 1) * sizeof(wchar_t));
    *bufferLength = DWORD(t_lastResponse.size());
    return TRUE;
}

// Deleting a Session also closes its WinHTTP session, while deleting a File leaves the Session it
// borrowed open.
BOOL InternetCloseHandle(HINTERNET handle)
{
    Handle* h = static_cast<Handle*>(handle);
    if (!h || h->magic != kMagic)
        return Fail(ERROR_INVALID_HANDLE);
    h->magic = 0;
    delete h;
    return TRUE;
}

} // extern "C"
