#pragma once

#include "app/presence/presenceprobes.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelko {

class XcbConnection;

/// The frontmost application on X11: the window manager's active window
/// (`_NET_ACTIVE_WINDOW` on the root) and that window's `WM_CLASS`, mapped onto the call
/// rule's identifiers by `conferencingAppIdentities`. Any other application, no active
/// window, or no X server gives none.
///
/// The answer is kept until the root window reports that the active window changed, so an
/// evaluation costs one non-blocking read of the connection; only a change costs two round
/// trips to the server.
class X11FrontmostAppProbe final : public FrontmostAppProbe {
public:
    explicit X11FrontmostAppProbe(std::shared_ptr<XcbConnection> connection);
    std::optional<QString> frontmostBundleID() override;

    /// The active window's `WM_CLASS` instance and class names as last looked up, for tests
    /// and logging.
    QString lastWindowClass() const { return m_lastClass; }

private:
    void drainEvents();
    void lookUp();

    std::shared_ptr<XcbConnection> m_connection;
    std::uint32_t m_activeAtom = 0;
    bool m_dirty = true;
    std::optional<QString> m_answer;
    QString m_lastClass;
};

} // namespace zelko
