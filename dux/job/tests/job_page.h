// The converting page as the job tests see it: every line, progress value
// and end the job posts, and a cancel that a test sets.
#pragma once

#include "dux/job/ConvertJob.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Records what a conversion job posts, so that a test can check it during or after the run.
// Progress values and log lines are stored under one mutex, which HasLine and Count also take, so
// both can be asked while the job is still posting. A test stops the job through cancelled or
// cancelAfterChecks, which IsCancelled combines, and AskRetry declines every retry, so a failure
// is not tried again.
class TestPage : public IConvertPage {
public:
    void PostProgress(int percent) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        progress.push_back(percent);
    }
    void PostLog(int level, const std::wstring& text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.push_back({level, text});
        // The handler runs with m_lock held, and std::mutex is not recursive: it must not call
        // PostLog, PostProgress, HasLine or Count on this page. Setting cancelled from here is
        // possible.
        if (onLine)
            onLine(text);
    }
    void PostEnd(ConvertResult result) override { ends.push_back(result); }
    bool AskRetry(const std::wstring&, const std::wstring& caption) override
    {
        asked.push_back(caption);
        return false;
    }
    // Checks are counted only while cancelled is false and cancelAfterChecks is not negative.
    bool IsCancelled() override { return cancelled || (cancelAfterChecks >= 0 && checks++ >= cancelAfterChecks); }

    bool HasLine(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& line : lines)
            if (line.second == text)
                return true;
        return false;
    }
    size_t Count(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& line : lines)
            n += line.second == text;
        return n;
    }

    std::vector<int> progress;
    std::vector<std::pair<int, std::wstring>> lines;
    std::vector<ConvertResult> ends;
    std::vector<std::wstring> asked;
    std::atomic<bool> cancelled{false};
    int cancelAfterChecks = -1; // >= 0: cancelled from that check on
    int checks = 0;
    std::function<void(const std::wstring&)> onLine;

private:
    mutable std::mutex m_lock;
};
