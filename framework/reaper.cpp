/*
 * Keeps the handles of adopted threads in one locked table, keyed by thread id, and joins them
 * once they have announced their end. Adoption and announcement may come in either order, so an
 * early announcement is remembered until its handle arrives. Joining happens outside the table's
 * lock, and only after it does a thread leave its group's running count.
 */
#include "framework/reaper.h"

#include <map>
#include <set>
#include <vector>

namespace framework {

namespace {

struct Adopted
{
    std::thread thread;
    std::shared_ptr<ThreadGroupState> group;
    bool ended = false;
};

class Reaper
{
public:
    // Never destroyed: a thread still running at the process's end may still
    // announce its end here.
    static Reaper& Instance()
    {
        static auto* reaper = new Reaper;
        return *reaper;
    }

    void Adopt(std::thread thread, std::shared_ptr<ThreadGroupState> group)
    {
        const std::lock_guard lock(m_mutex);
        const std::thread::id id = thread.get_id();
        Adopted adopted{std::move(thread), std::move(group)};
        // erase returns 1 when the thread announced its end before this call took the lock; the
        // entry then starts out ended, and the JoinEnded that follows in AdoptThread can join it.
        adopted.ended = m_endedBeforeAdoption.erase(id) > 0;
        m_threads.emplace(id, std::move(adopted));
    }

    void AnnounceEnd()
    {
        std::shared_ptr<ThreadGroupState> group;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_threads.find(std::this_thread::get_id());
            if (found == m_threads.end()) {
                // Quicker than the Start that adopts it.
                m_endedBeforeAdoption.insert(std::this_thread::get_id());
                return;
            }
            found->second.ended = true;
            group = found->second.group; // kept, since a joiner may drop the entry's at once
        }
        if (!group)
            return;
        {
            const std::lock_guard lock(group->mutex);
            // Only the end is counted here: with one thread running, ends goes from 0 to 1 while
            // running stays 1 until JoinEnded has joined the thread.
            ++group->ends;
        }
        group->changed.NotifyAll();
    }

    void JoinEnded()
    {
        // Entries are moved out under the lock, so two callers at once cannot join the same
        // thread, and a slow join holds up neither adoptions nor announcements.
        std::vector<Adopted> ended;
        {
            const std::lock_guard lock(m_mutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                if (it->second.ended) {
                    ended.push_back(std::move(it->second));
                    it = m_threads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Adopted& adopted : ended) {
            adopted.thread.join(); // short: the thread has only to return
            if (!adopted.group)
                continue;
            {
                const std::lock_guard lock(adopted.group->mutex);
                --adopted.group->running;
            }
            adopted.group->changed.NotifyAll();
        }
    }

private:
    std::mutex m_mutex;
    std::map<std::thread::id, Adopted> m_threads;
    std::set<std::thread::id> m_endedBeforeAdoption;
};

} // namespace

void AdoptThread(std::thread thread, std::shared_ptr<ThreadGroupState> group)
{
    Reaper::Instance().Adopt(std::move(thread), std::move(group));
    Reaper::Instance().JoinEnded();
}

void AnnounceThreadEnd()
{
    Reaper::Instance().AnnounceEnd();
}

void JoinEndedThreads()
{
    Reaper::Instance().JoinEnded();
}

} // namespace framework
