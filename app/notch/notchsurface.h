#pragma once

#include <QPointF>
#include <QRect>
#include <QRegion>

#include <functional>
#include <optional>

namespace zelko {

/// The notch panel as the controller sees it: one borderless window that never takes focus,
/// on every workspace, above ordinary windows. The desktop one is `NotchPanel`; tests use a
/// fake.
class NotchSurface {
public:
    /// The left-button events the panel reports, in panel coordinates.
    enum class MouseEvent { leftDown, leftUp, leftDragged };
    using MouseHandler = std::function<void(MouseEvent, QPointF)>;

    virtual ~NotchSurface() = default;

    /// Moves and resizes the panel and redraws it.
    virtual void setFrame(const QRect &frame) = 0;
    virtual QRect frame() const = 0;
    /// Shows the panel and puts it in front, without activating it.
    virtual void orderFront() = 0;
    /// Hides the panel.
    virtual void orderOut() = 0;
    /// Puts the panel in front again as if it were hidden and shown: shown, above other
    /// windows, on every workspace. A panel that is shown is not hidden on the way, so the
    /// pointer over it stays there.
    virtual void refront() = 0;
    /// Redraws the content.
    virtual void redisplay() = 0;
    /// Whether the panel is shown (mapped) now.
    virtual bool isVisible() const = 0;
    /// Whether the panel is on the workspace the user sees now.
    virtual bool isOnActiveWorkspace() const = 0;
    /// Whether the panel is shown on the workspace the user sees now. A surface that can ask
    /// both at once does so, since this is asked every few seconds for as long as the
    /// application runs; one that follows the desktop's events answers without asking.
    virtual bool isShownHere() const { return isVisible() && isOnActiveWorkspace(); }
    /// Installs what to call when the desktop reports a change that may have hidden the
    /// panel or taken it off the workspace shown (on a later turn of the event loop), so that
    /// it can be brought back without waiting for the next check. A surface that cannot tell
    /// never calls it; one that can answers `isShownHere()` from what it was told.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; the surfaces that tell keep it
    virtual void setOnMaybeHidden(std::function<void()> handler) { (void)handler; }
    /// Where the panel takes pointer input, in panel coordinates; elsewhere clicks reach the
    /// windows beneath.
    virtual void setInputRegion(const QRegion &region) = 0;
    /// Where the panel draws; used to cut the window's shape when the desktop cannot show
    /// transparency.
    virtual void setDrawnRegion(const QRegion &region) = 0;
    /// Where the pointer is now, in panel coordinates, wherever it is on the screen; none when
    /// the desktop cannot tell.
    virtual std::optional<QPointF> pointerPosition() const { return std::nullopt; }
    /// Installs the handler of left-button events on the panel's content; events reach the
    /// content unchanged.
    virtual void setMouseHandler(MouseHandler handler) = 0;
};

} // namespace zelko
