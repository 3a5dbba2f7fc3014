#pragma once

#include <QString>

#include <set>

namespace zelko::devserver {

/// Which users' data one function run touched: what a query read, or what a mutation (or the
/// server's periodic step) wrote. A subscription needs a fresh run after a write only when the
/// two share a key, so a write costs the connections that can see it, not every connection.
///
/// Keys are data, not queries: a bump from A to B is in A's outgoing and B's incoming bumps
/// whichever query shows it, so a new query only has to say what it reads.
class Footprint {
public:
    enum class Part {
        profile, ///< a user's record: username, display name, photo
        friends, ///< a user's friendships
        presence, ///< a user's devices
        bumpsIn, ///< bumps to a user
        bumpsOut, ///< bumps from a user
    };

    /// Adds one user's part.
    void add(Part part, const QString &userId);
    /// Adds the set of usernames (who exists), which no single user owns.
    void addUsernames();
    /// Makes this footprint meet every other one: for a run whose reads are not known (it
    /// failed half-way), so it is run again after any write.
    void addEverything() { m_everything = true; }
    /// Adds every key of `other`.
    void merge(const Footprint &other);

    /// Whether the two share a key (always, when either holds everything).
    bool meets(const Footprint &other) const;
    bool empty() const { return m_keys.empty() && !m_everything; }
    bool everything() const { return m_everything; }
    /// The keys, each naming one part of one user's data (or the usernames).
    const std::set<QString> &keys() const { return m_keys; }

private:
    std::set<QString> m_keys;
    bool m_everything = false;
};

} // namespace zelko::devserver
