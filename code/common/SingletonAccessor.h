#pragma once
// A reference-counted handle to a process-wide singleton: the instance lives
// while at least one accessor family (an accessor and its copies) lives.
//
// T provides the statics m_Instance, m_RefCount and m_RefCountMutex, a
// default constructor reachable from getInstance, and a static destroy().

#include <atomic>
#include <mutex>

#include "logging/Logger.h"

namespace tarnix {

template <class T> class SingletonAccessor {
public:
    explicit SingletonAccessor(T* instance) : m_Logger(""), m_Instance(instance), m_Count(new std::atomic<int>(1))
    {
        m_Logger.logf(logging::Logger::LL_VERBOSE, "SingletonAccessor(%p): Created.\n", static_cast<void*>(m_Instance));
    }

    SingletonAccessor(const SingletonAccessor& other)
        : m_Logger(""), m_Instance(other.m_Instance), m_Count(other.m_Count)
    {
        m_Count->fetch_add(1);
        m_Logger.logf(logging::Logger::LL_VERBOSE, "SingletonAccessor(%p): Copied.\n", static_cast<void*>(m_Instance));
    }

    SingletonAccessor& operator=(const SingletonAccessor&) = delete;

    ~SingletonAccessor()
    {
        if (m_Count->fetch_sub(1) == 1) {
            m_Logger.logf(logging::Logger::LL_VERBOSE, "SingletonAccessor(%p): Releasing.\n",
                          static_cast<void*>(m_Instance));
            delete m_Count;
            T::destroy();
        }
    }

    T* operator->() const { return m_Instance; }

    // The shared part of getInstance: a new family on the (new or existing) instance.
    static SingletonAccessor acquire()
    {
        T* instance;
        {
            std::lock_guard<std::mutex> lock(T::m_RefCountMutex);
            if (!T::m_Instance)
                T::m_Instance = new T();
            ++T::m_RefCount;
            instance = T::m_Instance;
        }
        return SingletonAccessor(instance);
    }

    // The shared part of destroy: the last family deletes the instance.
    static void release()
    {
        T* doomed = nullptr;
        {
            std::lock_guard<std::mutex> lock(T::m_RefCountMutex);
            if (T::m_Instance) {
                if (T::m_RefCount-- == 1) {
                    doomed = T::m_Instance;
                    T::m_Instance = nullptr;
                }
            }
        }
        delete doomed;
    }

private:
    logging::Logger m_Logger;
    T* m_Instance;
    std::atomic<int>* m_Count;
};

} // namespace tarnix
