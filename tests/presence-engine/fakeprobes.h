#pragma once

#include "app/presence/presenceprobes.h"

#include <memory>
#include <optional>

namespace zelko::test {

/// What the fake machine shows the probes, and how often each was asked. Probes made by
/// `makeProbes` share it, so a test changes the machine after handing the probes over.
struct FakeMachine {
    double idle = 0;
    bool mic = false;
    bool camera = false;
    std::optional<QString> frontmost;
    bool doNotDisturb = false;

    int idleReads = 0;
    int micReads = 0;
    int cameraReads = 0;
    int frontmostReads = 0;
    int doNotDisturbReads = 0;

    /// Observers made by `makeObserver`: the callback of the running one, if any.
    HardAwayObserver::Callback observerCallback;
    int observerStarts = 0;

    /// Reports hard away through the running observer; false when none runs.
    bool report(bool hardAway)
    {
        if (!observerCallback)
            return false;
        auto callback = observerCallback;
        callback(hardAway);
        return true;
    }

    int evaluations() const { return idleReads; }
};

PresenceProbes makeProbes(const std::shared_ptr<FakeMachine> &machine);
std::unique_ptr<HardAwayObserver> makeObserver(const std::shared_ptr<FakeMachine> &machine);

} // namespace zelko::test
