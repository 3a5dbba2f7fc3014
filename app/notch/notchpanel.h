#pragma once

#include "app/notch/notchsurface.h"
#include "app/notch/x11connection.h"
#include "app/notch/x11windowstate.h"

#include <QRegion>
#include <QWidget>

#include <memory>

namespace zelko {

class NotchContentView;
class NotchModel;
class PhotoCache;

/// The notch window on an X11 desktop: frameless, translucent, above ordinary windows, on
/// every workspace, out of the task bar, pager and window switcher, never focused, with no
/// shadow or animation. Only its input region takes the pointer; elsewhere clicks reach the
/// windows beneath. Without a compositing manager it is also cut to what it draws, so no black
/// shows where it is transparent; it follows a compositing manager that starts or stops. Off
/// X11 (offscreen tests) it is a plain frameless window.
class NotchPanel final : public QWidget, public NotchSurface {
    Q_OBJECT

public:
    /// A hidden panel at `frame` showing `model`'s strip; `photos` may be null.
    NotchPanel(NotchModel &model, const QRect &frame, PhotoCache *photos = nullptr);
    ~NotchPanel() override;

    NotchContentView *contentView() const { return m_view; }
    /// The X window's id, once created.
    xcb_window_t x11Window() const;

    void setFrame(const QRect &frame) override;
    QRect frame() const override { return geometry(); }
    void orderFront() override;
    void orderOut() override;
    void refront() override;
    void redisplay() override;
    bool isVisible() const override;
    bool isOnActiveWorkspace() const override;
    bool isShownHere() const override;
    void setOnMaybeHidden(std::function<void()> handler) override;
    void setInputRegion(const QRegion &region) override;
    void setDrawnRegion(const QRegion &region) override;
    void setMouseHandler(MouseHandler handler) override { m_mouse = std::move(handler); }
    std::optional<QPointF> pointerPosition() const override;
    /// Whether the window is cut to what it draws: on X11 while no compositing manager runs.
    bool isCutToDrawing() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void prepareUnmappedWindow();
    void ensureWindowManagerState();
    void applyInputShape();
    void applyBoundingShape();
    void windowStateChanged();
    /// Whether a window on `desktop` shows while `current` is the current one.
    static bool onWorkspace(
        std::optional<std::uint32_t> desktop, std::optional<std::uint32_t> current);

    X11Connection m_x11;
    /// Whether a compositing manager runs, as the server last told.
    bool m_compositor = false;
    std::unique_ptr<X11EventWatch> m_x11Events;
    /// The window as the X server's events describe it; none off X11.
    std::unique_ptr<X11WindowState> m_state;
    std::function<void()> m_onMaybeHidden;
    /// Mapped by `orderFront()` and not yet shown by the window manager: the unmapping and
    /// reparenting on the way are ours.
    bool m_remapping = false;
    NotchContentView *m_view = nullptr;
    QRegion m_input;
    QRegion m_drawn;
    MouseHandler m_mouse;
};

} // namespace zelko
