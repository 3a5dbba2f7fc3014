#pragma once

namespace zelko {

/// Whether the desktop asks applications to keep motion to a minimum: GNOME's
/// `org.gnome.desktop.interface enable-animations` switched off, or KDE's animation speed set
/// to instant. Cheap enough to call at every animation: GNOME's value comes from the settings
/// database already mapped into the process, KDE's file is read again only when it changed.
/// False when neither desktop says anything.
bool desktopAsksForReducedMotion();

} // namespace zelko
