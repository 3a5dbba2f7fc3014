#pragma once

#include "app/presence/presenceprobes.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

namespace zelko {

/// Idle time from GNOME's idle monitor (`org.gnome.Mutter.IdleMonitor` on the session bus),
/// which also works on Wayland, where no X client can see the user's input.
///
/// The question is asked asynchronously: each evaluation gets the answer to the question
/// asked at the one before (at most one period old) and asks again, so a busy desktop shell
/// can never stall the interface. Until the first answer, and for good once the bus says
/// the monitor does not exist, the fallback (the X11 screen-saver extension) answers.
class GnomeIdleProbe final : public QObject, public IdleProbe {
    Q_OBJECT
public:
    GnomeIdleProbe(QDBusConnection bus, std::unique_ptr<IdleProbe> fallback);
    ~GnomeIdleProbe() override;

    double idleSeconds() override;

    /// Whether the monitor has answered at least once.
    bool hasMonitor() const { return m_answer.has_value(); }
    /// Whether the monitor turned out to be missing (the fallback answers from then on).
    bool isMissing() const { return m_missing; }

private:
    void ask();

    QDBusConnection m_bus;
    std::unique_ptr<IdleProbe> m_fallback;
    std::optional<double> m_answer;
    bool m_pending = false;
    bool m_missing = false;
};

} // namespace zelko
