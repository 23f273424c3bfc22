/*
 * Plays records from a source onto a channel, one step per call of processTask. The result is the
 * delay in milliseconds before the next step, or a negative value once the task has ended, and
 * isFinished then answers true. The current record is kept between calls, so a frame the channel
 * could not take is offered again. The running flag and the repetition count are guarded by the
 * lock, as they can be touched from outside the playing thread.
 */
#include "replay/CanPlayerTask.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "channel/Channel.h"

namespace tarnix::utils {

namespace pt = boost::posix_time;

CanPlayerTask::CanPlayerTask(boost::shared_ptr<channel::Channel> channel, boost::shared_ptr<CanRecordProvider> source,
                             int repetitions, double waitBetween)
    : Logger("CanPlayerTask"), m_Endless(repetitions == 0), m_Source(std::move(source)), m_Channel(std::move(channel)),
      m_RepetitionsLeft(repetitions), m_WaitBetween(waitBetween)
{
    if (m_Source)
        m_Source->resetProvider();
    logf(LL_DEBUG, "New CAN player (repetitions %d, infinite %d, wait time %f\n", repetitions, m_Endless ? 1 : 0,
         waitBetween);
}

double CanPlayerTask::processTask()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Running)
            return -1;
    }
    if (!m_Source) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Running = false;
        return -1;
    }
    if (m_FetchNext) {
        const int code = m_Source->getNextRecord(m_Record);
        if (code != CRP_OK) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Running = false;
            // A negative code of the source is passed on; a positive one becomes -1, because it
            // would otherwise read as a delay.
            return code < 0 ? code : -1;
        }
    }
    switch (m_Record.getType()) {
    case CanRecord::END: {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The count drops at the end of a pass, so 1 plays the data once and 3 plays it three
        // times.
        if (!m_Endless)
            --m_RepetitionsLeft;
        if (!m_Endless && m_RepetitionsLeft <= 0) {
            m_Running = false;
            logf(LL_DEBUG, "Task finished\n");
            return -1;
        }
        m_Source->resetProvider();
        m_FetchNext = true;
        return m_WaitBetween;
    }
    case CanRecord::FRAME: {
        const int result = m_Record.replay(m_Channel);
        if (result == 0) {
            m_FetchNext = true;
            return 0;
        }
        if (result == 3) {
            // The queue is full: the same frame is offered again.
            m_FetchNext = false;
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Running = false;
        return -1;
    }
    default: m_FetchNext = true; return m_Record.getWaitTime();
    }
}

bool CanPlayerTask::isFinished()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return !m_Running;
}

// The new count includes the pass now playing: 2 set in mid-pass finishes this pass and plays one
// more.
void CanPlayerTask::setLoops(int repetitions)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RepetitionsLeft = repetitions;
    m_Endless = repetitions == 0;
}

bool CanPlayerTask::setPointerTime(pt::ptime time, uint8_t pointer)
{
    if (pointer > PTR_END || !m_Source || time.is_special())
        return false;
    // The source works with offsets from its creation time. With a creation time of 10:00:00, a
    // request for 10:00:05 becomes an offset of 5 seconds; getPointerTime adds it back.
    const pt::ptime created = m_Source->getCreateTime();
    if (created.is_special())
        return false;
    return m_Source->setPointerTime(time - created, pointer);
}

bool CanPlayerTask::updatePointer(uint8_t pointer)
{
    if (pointer > PTR_END || !m_Source)
        return false;
    return m_Source->updatePointer(pointer);
}

pt::ptime CanPlayerTask::getCreateTime(uint8_t pointer)
{
    if (pointer > PTR_END || !m_Source)
        return pt::not_a_date_time;
    return m_Source->getCreateTime();
}

pt::ptime CanPlayerTask::getPointerTime(uint8_t pointer)
{
    if (pointer > PTR_END || !m_Source)
        return pt::not_a_date_time;
    const pt::ptime created = m_Source->getCreateTime();
    // Without a real creation time there is no base for an absolute time, so the offset is not
    // used.
    if (created.is_special())
        return pt::not_a_date_time;
    return created + m_Source->getPointerTime(pointer);
}

} // namespace tarnix::utils
