#pragma once
// The result both real-time benchmarks send: a `friends:list` of 100 friends, about 20 KB as
// text, whose states and bump flags move with the transition number.
#include "BumpCore/json.h"

#include <string>

namespace zelko::bench {

constexpr int friendsPerList = 100;

/// The list sent in transition `t`; it repeats after lcm(4 states, 7 for the bump flag) = 28.
inline Json friendsList(int t)
{
    static const char *const states[] = { "online", "focus", "call", "away" };
    Json list = Json::array();
    for (int f = 0; f < friendsPerList; ++f) {
        Json entry = Json::object();
        entry["id"] = "k17f" + std::to_string(100000 + f) + "q8z2m4x0n6c3v5b7";
        entry["username"] = "friend_" + std::to_string(f);
        entry["displayName"] = "Friend Number " + std::to_string(f);
        entry["photoUrl"] = "https://happy-otter-123.example.cloud/api/storage/" + std::to_string(f)
            + "-a1b2c3d4e5f6";
        entry["state"] = states[(f + t) % 4];
        entry["hasUnackedBump"] = (f + t) % 7 == 0;
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace zelko::bench
