/*
 * Each method takes the same mutex, forwards to the wrapped source and lets go on return, also
 * when the source throws. The lock covers single calls, not sequences: between getPointerTime and
 * a following setPointerTime another thread may move the pointer.
 */
#pragma once
// A replay source behind one lock: the player window (pointer moves, the
// create time, the reset of every new player task) and the dispatcher thread
// (the replay steps) reach the source only through it, so no two calls ever
// overlap.

#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>

#include "replay/CanRecordProvider.h"

class SerialisedRecordProvider : public tarnix::utils::CanRecordProvider {
public:
    // Takes sole ownership of the source. It must not be null, since the methods use it without a
    // check.
    explicit SerialisedRecordProvider(std::unique_ptr<tarnix::utils::CanRecordProvider> source)
        : m_Source(std::move(source))
    { }

    int initRecordProvider(const std::string& fileName) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->initRecordProvider(fileName);
    }
    int getNextRecord(tarnix::utils::CanRecord& record) override
    {
        // The record is filled while the lock is held, so a slow read makes the other callers
        // wait, the window's included.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->getNextRecord(record);
    }
    void resetProvider() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Source->resetProvider();
    }
    bool updatePointer(uint8_t pointer) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->updatePointer(pointer);
    }
    bool setPointerTime(boost::posix_time::time_duration time, uint8_t pointer) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->setPointerTime(time, pointer);
    }
    boost::posix_time::time_duration getPointerTime(uint8_t pointer) override
    {
        // The time is returned by value, so the caller holds nothing that needs the lock
        // afterwards.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->getPointerTime(pointer);
    }
    void setCreateTime(boost::posix_time::ptime time) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Source->setCreateTime(time);
    }
    boost::posix_time::ptime getCreateTime() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->getCreateTime();
    }
    tarnix::utils::SkippedLines getSkippedLines() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Source->getSkippedLines();
    }
    void holdFile(bool hold) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Source->holdFile(hold);
    }

private:
    // Being recursive, the mutex lets a thread already inside one call enter another through this
    // object without blocking itself.
    std::recursive_mutex m_Lock;
    std::unique_ptr<tarnix::utils::CanRecordProvider> m_Source;
};
