// Tasks that a few threads take one at a time, the newest first; running a task may add more.
//
// The owning thread starts the helper threads, may work off tasks itself, and either waits until
// none is left or drops the ones not yet taken; the helpers are joined before it goes on.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

template <typename Task>
class TaskQueue
{
public:
    explicit TaskQueue(std::function<void(Task &)> run) : m_run(std::move(run)) {}
    ~TaskQueue() { cancel(); }
    TaskQueue(const TaskQueue &) = delete;
    TaskQueue &operator=(const TaskQueue &) = delete;

    // Threads for a share of the work: one per processor, at most `most`.
    static unsigned threadsFor(unsigned most) { return std::max(1u, std::min(most, std::thread::hardware_concurrency())); }

    // Adds a task; refused once the queue has been cancelled.
    void push(Task task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled)
                return;
            m_tasks.push_back(std::move(task));
            ++m_unfinished;
        }
        m_ready.notify_one();
    }

    // Starts helper threads; one that cannot be started leaves its share to the others.
    void startHelpers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            try {
                m_helpers.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
    }

    // Works off tasks in the calling thread too until all are done, then joins the helpers.
    void helpUntilDone()
    {
        work();
        joinHelpers();
    }

    // Drops the tasks not yet taken, lets the running ones end and joins the helpers.
    void cancel()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            m_unfinished -= m_tasks.size();
            m_tasks.clear();
        }
        m_ready.notify_all();
        joinHelpers();
    }

private:
    void work()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_tasks.empty() || m_unfinished == 0; });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.back());
                m_tasks.pop_back();
            }
            m_run(task);
            task = Task{}; // what the task holds goes before it counts as done
            bool allDone;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                allDone = --m_unfinished == 0;
            }
            if (allDone)
                m_ready.notify_all();
        }
    }

    void joinHelpers()
    {
        for (std::thread &helper : m_helpers)
            helper.join();
        m_helpers.clear();
    }

    std::function<void(Task &)> m_run;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<Task> m_tasks;
    size_t m_unfinished = 0;
    bool m_cancelled = false;
    std::vector<std::thread> m_helpers;
};
