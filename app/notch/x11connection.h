#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <xcb/xcb.h>

namespace zelko {

/// Frees what xcb allocated with malloc: its replies.
struct X11FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
/// An answer from the server (null when the request failed).
template<typename T> using X11Reply = std::unique_ptr<T, X11FreeDeleter>;

/// The application's connection to the X server, with the few window-manager (EWMH) reads
/// and writes the notch needs. Empty (`isValid()` false) when the application does not run
/// on X11; every operation then does nothing.
class X11Connection {
public:
    /// The connection Qt's xcb platform uses, if it is the platform in use.
    static X11Connection fromApplication();

    bool isValid() const { return m_connection != nullptr; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    /// The atom named `name`. Atoms live as long as the server, so each name is asked for once
    /// per connection and remembered (copies of this object share what they learnt).
    xcb_atom_t atom(const char *name) const;
    /// The 32-bit values of `property` on `window`, empty when it is absent.
    std::vector<std::uint32_t> cardinals(
        xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char *property) const;
    /// The first 32-bit value of each (window, property) pair, read in one round trip.
    std::vector<std::optional<std::uint32_t>> cardinalsOf(
        const std::vector<std::pair<xcb_window_t, const char *>> &reads) const;
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, const char *property) const;
    QString utf8Property(xcb_window_t window, const char *property) const;
    void setCardinal(xcb_window_t window, const char *property, std::uint32_t value) const;
    /// Adds `mask` to the events this client receives from `window`, keeping those it had.
    void addEventMask(xcb_window_t window, std::uint32_t mask) const;
    /// The name the running EWMH window manager gives itself; empty without one.
    QString windowManagerName() const;
    /// The selection a compositing manager of the default screen owns while it runs
    /// (`_NET_WM_CM_S` followed by the screen's number).
    xcb_atom_t compositorSelection() const;
    /// Whether a compositing manager runs on the default screen.
    bool hasCompositor() const;
    /// Asks the server to tell `window` each time a compositing manager of the default screen
    /// starts or stops (XFixes selection events). False when the server cannot.
    bool watchCompositor(xcb_window_t window) const;
    /// Whether `event` tells that a compositing manager started (true) or stopped (false);
    /// none for every other event.
    std::optional<bool> compositorChange(const xcb_generic_event_t *event) const;
    void flush() const;

private:
    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = 0;
    std::shared_ptr<std::unordered_map<std::string, xcb_atom_t>> m_atoms;
};

/// Hands every X event the application receives to `handler` (while this object lives),
/// before Qt handles it.
class X11EventWatch final : public QAbstractNativeEventFilter {
public:
    using Handler = std::function<void(const xcb_generic_event_t *)>;
    explicit X11EventWatch(Handler handler);
    ~X11EventWatch() override;
    X11EventWatch(const X11EventWatch &) = delete;
    X11EventWatch &operator=(const X11EventWatch &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    Handler m_handler;
};

} // namespace zelko
