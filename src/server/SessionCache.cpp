/*
 * Answers repeated token checks from memory, so that a session the database confirmed moments ago
 * needs no new query. Callers take steadyMs() before they ask the database and hand it to
 * confirm(), which compares it with the last forgetting. One mutex guards the map and that time.
 * The age of an entry runs on the steady clock, so setting the wall clock cannot stretch it.
 */
#include "SessionCache.h"

#include <chrono>

namespace cfserver {

namespace {

// Beyond this many sessions, the ones too old to be used are dropped when another comes.
constexpr qsizetype kPruneAbove = 4096;

} // namespace

qint64 SessionCache::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SessionCache::find(const QString& key, qint64 nowMs, qint64 lifetimeMs, qint64 writeEveryMs, Session& out)
{
    const qint64 now = steadyMs();
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.constFind(key);
    if (it == m_sessions.constEnd())
        return false;
    const auto& [session, askedAt] = *it;
    if (now - askedAt >= kSessionRecheckMs || nowMs - session.created > lifetimeMs ||
        nowMs - session.lastUsed > writeEveryMs)
        return false;
    out = session;
    return true;
}

void SessionCache::confirm(const QString& key, const Session& session, qint64 askedAt)
{
    const qint64 now = steadyMs();
    std::lock_guard lock(m_mutex);
    // Equal times are refused too: a check and a sign-out both at millisecond 500 may have run in
    // either order. The mark is shared by all keys.
    if (askedAt <= m_forgotAt)
        return;
    if (m_sessions.size() > kPruneAbove) {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = now - it->second >= kSessionRecheckMs ? m_sessions.erase(it) : std::next(it);
    }
    m_sessions.insert(key, {session, askedAt});
}

void SessionCache::forget(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_sessions.remove(key);
    m_forgotAt = steadyMs();
}

void SessionCache::drop(const QString& key)
{
    std::lock_guard lock(m_mutex);
    // m_forgotAt stays, so checks of other sessions now running are still kept.
    m_sessions.remove(key);
}

void SessionCache::forgetUser(const QString& login)
{
    std::lock_guard lock(m_mutex);
    m_sessions.removeIf([&](const auto& it) { return it.value().first.login == login; });
    m_forgotAt = steadyMs();
}

} // namespace cfserver
