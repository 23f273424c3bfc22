#include "MediumReadAhead.h"

#include "soapvboxBindingProxy.h"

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
        // The reply is Base64 text (ASCII): taken as it comes.
        soap_set_imode(read.proxy->soap, SOAP_C_UTFSTRING);
        _vbox__IMediumIO_USCOREread req;
        req._USCOREthis = job->io;
        req.offset = job->offset;
        req.size = job->count;
        _vbox__IMediumIO_USCOREreadResponse resp;
        read.ok = read.proxy->IMediumIO_USCOREread(&req, &resp) == SOAP_OK;
        if (read.ok)
            read.text = std::move(resp.returnval);
        hold.lock();
        job->read = std::move(read);
        job->done = true;
        m_changed.notify_all();
    }
}
