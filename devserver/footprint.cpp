/*
 * Builds footprints as sets of string keys, each a one-letter prefix, a colon and a user id; merge
 * unions two sets and meets looks for a shared key.
 */
#include "devserver/footprint.h"

#include <algorithm>

namespace zelko::devserver {

void Footprint::add(Part part, const QString &userId)
{
    static constexpr char prefixes[] = { 'p', 'f', 'd', 'i', 'o' };
    QString key = userId;
    // The prefix follows the order of Part, so add(Part::friends, "42") stores "f:42"; the lone
    // "u" has no colon and matches no user's key.
    key.prepend(QLatin1Char(':')).prepend(QLatin1Char(prefixes[int(part)]));
    m_keys.insert(std::move(key));
}

void Footprint::addUsernames()
{
    m_keys.insert(QStringLiteral("u"));
}

void Footprint::merge(const Footprint &other)
{
    m_keys.insert(other.m_keys.begin(), other.m_keys.end());
    m_everything = m_everything || other.m_everything;
}

bool Footprint::meets(const Footprint &other) const
{
    // With everything on either side, the two meet unless one holds neither keys nor everything.
    if (m_everything || other.m_everything)
        return !empty() && !other.empty();
    // Both sorted: one pass over the smaller, looked up in the larger.
    const Footprint &small = m_keys.size() <= other.m_keys.size() ? *this : other;
    const Footprint &large = &small == this ? other : *this;
    return std::any_of(small.m_keys.begin(), small.m_keys.end(),
        [&](const QString &key) { return large.m_keys.count(key) != 0; });
}

} // namespace zelko::devserver
