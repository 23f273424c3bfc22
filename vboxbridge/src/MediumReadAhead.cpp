#include "MediumReadAhead.h"

#include "soapvboxBindingProxy.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The character data of an element as it came (up to its end tag) made the
// text it stands for, in place: character and the five named references
// replaced, carriage returns, line feeds and tabs left out (as the Base64
// decoder wants them). False on a reference that is not one, or one beyond
// ASCII (which no Base64 text holds).
bool TakeCharacterData(std::string& text)
{
    char* to = text.data();
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        // The bulk: letters up to the next reference.
        const char* amp = static_cast<const char*>(std::memchr(at, '&', size_t(end - at)));
        const char* const stop = amp ? amp : end;
        for (; at != stop; ++at) {
            const char c = *at;
            *to = c;
            to += c != '\r' && c != '\n' && c != '\t';
        }
        if (!amp)
            break;
        const char* semi = static_cast<const char*>(std::memchr(amp, ';', size_t(end - amp)));
        if (!semi || semi - amp > 10)
            return false;
        const std::string_view name(amp + 1, size_t(semi - amp - 1));
        long value = -1;
        if (name == "lt")
            value = '<';
        else if (name == "gt")
            value = '>';
        else if (name == "amp")
            value = '&';
        else if (name == "quot")
            value = '"';
        else if (name == "apos")
            value = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* parsed = nullptr;
            value = digits.empty() ? -1 : std::strtol(digits.c_str(), &parsed, hex ? 16 : 10);
            if (parsed == nullptr || *parsed != '\0')
                value = -1;
        }
        if (value <= 0 || value >= 0x80)
            return false;
        const char c = char(value);
        *to = c;
        to += c != '\r' && c != '\n' && c != '\t';
        at = semi + 1;
    }
    text.resize(size_t(to - text.data()));
    return true;
}

} // namespace

int ReadMediumText(vboxBindingProxy& proxy, const std::string& io, int64_t offset, uint32_t count, std::string& text)
{
    _vbox__IMediumIO_USCOREread req;
    req._USCOREthis = io;
    req.offset = offset;
    req.size = count;
    if (proxy.send_IMediumIO_USCOREread(nullptr, nullptr, &req))
        return proxy.soap->error;
    soap* s = proxy.soap;
    if (soap_begin_recv(s) || soap_envelope_begin_in(s) || soap_recv_header(s) || soap_body_begin_in(s))
        return soap_closesock(s);
    // Anything but the reply (a fault) is read by the runtime, as the
    // generated call reads it.
    if (soap_element_begin_in(s, "vbox:IMediumIO_readResponse", 0, nullptr))
        return soap_recv_fault(s, 0);
    if (soap_element_begin_in(s, "returnval", 0, nullptr))
        return soap_closesock(s);
    std::string got;
    // An empty element (<returnval/>) has no end tag to read.
    const bool body = s->body != 0;
    if (body) {
        // The Base64 text runs up to the element's end tag: taken from the
        // runtime's buffer a stretch at a time, then made text in one pass.
        bool ended = false;
        if (s->ahead) {
            // A letter the parser looked ahead at: the text's first, or its end.
            if (s->ahead > 0 && s->ahead < 0x80 && s->ahead != '<') {
                got += char(s->ahead);
                s->ahead = 0;
            } else {
                ended = true;
            }
        }
        got.reserve(size_t(count) / 3 * 4 + size_t(count) / 8 + 64);
        while (!ended) {
            if (s->bufidx >= s->buflen && soap_recv(s)) {
                if (s->error == SOAP_OK)
                    s->error = SOAP_EOF;
                return soap_closesock(s);
            }
            const char* from = s->buf + s->bufidx;
            const size_t n = s->buflen - s->bufidx;
            const char* stop = static_cast<const char*>(std::memchr(from, '<', n));
            const size_t taken = stop ? size_t(stop - from) : n;
            got.append(from, taken);
            s->bufidx += taken;
            ended = stop != nullptr;
        }
        if (!TakeCharacterData(got)) {
            s->error = SOAP_SYNTAX_ERROR;
            return soap_closesock(s);
        }
    }
    if ((body && soap_element_end_in(s, "returnval")) || soap_element_end_in(s, "vbox:IMediumIO_readResponse") ||
        soap_body_end_in(s) || soap_envelope_end_in(s) || soap_end_recv(s))
        return soap_closesock(s);
    text = std::move(got);
    return soap_closesock(s);
}

MediumReadAhead::MediumReadAhead(MakeProxy make, size_t depth) : m_make(std::move(make)), m_depth(depth) { }

MediumReadAhead::~MediumReadAhead()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    for (auto& reader : m_readers)
        reader.join();
}

bool MediumReadAhead::Take(const std::string& io, int64_t offset, uint32_t count, int64_t end, Read& read)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_readers.empty() && end > offset + int64_t(count))
        for (size_t i = 0; i < m_depth; ++i)
            m_readers.emplace_back([this] { Serve(); });
    // What lies outside the run from this read on is of no more use (another
    // object, another size, a read before this one or far after it); a read
    // on its way finishes on its own.
    const int64_t last = offset + int64_t(m_depth) * int64_t(count);
    std::shared_ptr<Job> asked;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        const Job& job = **it;
        if (job.io != io || job.count != count || job.offset < offset || job.offset > last) {
            it = m_jobs.erase(it);
            continue;
        }
        if (job.offset == offset)
            asked = *it;
        ++it;
    }
    for (size_t k = 1; k <= m_depth; ++k) {
        const int64_t at = offset + int64_t(k) * int64_t(count);
        if (at >= end)
            break;
        bool sent = false;
        for (const auto& job : m_jobs)
            sent = sent || job->offset == at;
        if (!sent) {
            auto job = std::make_shared<Job>();
            job->io = io;
            job->offset = at;
            job->count = count;
            m_jobs.push_back(job);
        }
    }
    m_changed.notify_all();
    if (!asked)
        return false;
    m_changed.wait(hold, [&asked] { return asked->done; });
    m_jobs.remove(asked);
    read = std::move(asked->read);
    return true;
}

void MediumReadAhead::Serve()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        std::shared_ptr<Job> job;
        m_changed.wait(hold, [this, &job] {
            for (const auto& waiting : m_jobs)
                if (!waiting->started) {
                    job = waiting;
                    break;
                }
            return m_stop || job;
        });
        if (m_stop)
            return;
        job->started = true;
        hold.unlock();
        Read read;
        read.proxy = m_make();
        read.ok = ReadMediumText(*read.proxy, job->io, job->offset, job->count, read.text) == SOAP_OK;
        if (!read.ok)
            read.text.clear();
        hold.lock();
        job->read = std::move(read);
        job->done = true;
        m_changed.notify_all();
    }
}
