#include "dux/formats/CreatedWrites.h"

namespace dux_formats {

void CreatedWrites::Stop()
{
    m_writer.reset();
    m_behind = false;
    m_failed = false;
}

void CreatedWrites::Start()
{
    Stop();
    // The thread starts with the first write: a copy that the system moves
    // into the file (or one that writes nothing) never waits for its start
    // and its end.
    m_behind = WriteBehind::Worthwhile();
}

bool CreatedWrites::Write(uint64_t offset, const void* data, size_t size, bool imageData, uint64_t* kept)
{
    if (m_failed)
        return false;
    if (!m_writer && m_behind)
        m_writer = std::make_unique<WriteBehind>(m_file);
    if (!m_writer)
        return imageData ? m_file.WriteData(offset, data, size) : m_file.WriteAt(offset, data, size);
    if (kept ? m_writer->WriteKept(offset, data, size, imageData, kept)
             : m_writer->Write(offset, data, size, imageData))
        return true;
    Finish(true); // the thread is done with the file: its error can be read
    return false;
}

void CreatedWrites::Release(uint64_t kept)
{
    if (m_writer && kept != 0)
        m_writer->Release(kept);
}

bool CreatedWrites::Finish(bool stop)
{
    if (m_writer) {
        // A failed write stays failed: every later wait reports it too.
        m_failed = !m_writer->Wait() || m_failed;
        if (stop || m_failed)
            m_writer.reset();
    }
    if (stop || m_failed)
        m_behind = false;
    return !m_failed;
}

} // namespace dux_formats
