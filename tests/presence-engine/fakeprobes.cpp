/*
 * Builds fake presence probes and a hard-away observer that all share one FakeMachine. Each
 * probe's read increments the machine's counter for that read and returns the machine's current
 * field, so a test sets values on the machine and checks how often each was read. The observer
 * counts starts and stores its callback on the machine for the test to fire; stop clears it.
 * makeProbes and makeObserver hand out objects built by make, which attaches the shared machine.
 */
#include "fakeprobes.h"

namespace zelko::test {

namespace {

struct Idle final : IdleProbe {
    std::shared_ptr<FakeMachine> m;
    // The comma operator counts the read first, then returns the current value.
    double idleSeconds() override { return ++m->idleReads, m->idle; }
};
struct Mic final : MicrophoneProbe {
    std::shared_ptr<FakeMachine> m;
    bool micInUse() override { return ++m->micReads, m->mic; }
};
struct Camera final : CameraProbe {
    std::shared_ptr<FakeMachine> m;
    bool cameraInUse() override { return ++m->cameraReads, m->camera; }
};
struct Frontmost final : FrontmostAppProbe {
    std::shared_ptr<FakeMachine> m;
    std::optional<QString> frontmostBundleID() override
    {
        return ++m->frontmostReads, m->frontmost;
    }
};
struct Dnd final : DoNotDisturbProbe {
    std::shared_ptr<FakeMachine> m;
    bool doNotDisturbActive() override { return ++m->doNotDisturbReads, m->doNotDisturb; }
};
struct Observer final : HardAwayObserver {
    std::shared_ptr<FakeMachine> m;
    void start(Callback callback) override
    {
        ++m->observerStarts;
        // Stored on the machine so a test can fire it as if the bus had signalled.
        m->observerCallback = std::move(callback);
    }
    // Cleared, so the machine shows no live callback after stop.
    void stop() override { m->observerCallback = nullptr; }
};

template<typename T> std::unique_ptr<T> make(const std::shared_ptr<FakeMachine> &machine)
{
    auto probe = std::make_unique<T>();
    // Every probe points at the same machine, so values and counters are shared.
    probe->m = machine;
    return probe;
}

} // namespace

PresenceProbes makeProbes(const std::shared_ptr<FakeMachine> &machine)
{
    PresenceProbes probes;
    probes.idle = make<Idle>(machine);
    probes.microphone = make<Mic>(machine);
    probes.camera = make<Camera>(machine);
    probes.frontmost = make<Frontmost>(machine);
    probes.doNotDisturb = make<Dnd>(machine);
    return probes;
}

std::unique_ptr<HardAwayObserver> makeObserver(const std::shared_ptr<FakeMachine> &machine)
{
    return make<Observer>(machine);
}

} // namespace zelko::test
