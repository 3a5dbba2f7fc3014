/*
 * Forwards every PresencePort call unchanged to a PresenceEngine that the adapter owns; engine()
 * exposes the concrete engine for wiring beyond the port.
 */
#pragma once

#include "app/presence/presenceengine.h"
#include "app/shell/presenceport.h"

#include <memory>

namespace zelko {

/// The application delegate's view of the local presence engine.
class PresenceAdapter final : public PresencePort {
public:
    explicit PresenceAdapter(std::unique_ptr<PresenceEngine> engine) : m_engine(std::move(engine)) {}

    void start() override { m_engine->start(); }
    void stop() override { m_engine->stop(); }
    void evaluate() override { m_engine->evaluate(); }
    PresenceState state() const override { return m_engine->state(); }
    bool manualFocus() const override { return m_engine->manualFocus(); }
    void setManualFocus(bool on) override { m_engine->setManualFocus(on); }
    void setOnState(std::function<void(PresenceState)> handler) override
    {
        m_engine->setOnState(std::move(handler));
    }
    // Returns the engine's own reporter, so the reference stays valid only as long as this adapter
    // and the engine it owns.
    PresenceReporter &reporter() override { return m_engine->reporter(); }

    PresenceEngine &engine() const { return *m_engine; }

private:
    std::unique_ptr<PresenceEngine> m_engine;
};

} // namespace zelko
