#pragma once

#include "app/presence/presenceprobes.h"

#include <memory>

// GLib's own type names, declared here so that users of the probe need no GLib headers.
typedef struct _GSettingsSchemaSource GSettingsSchemaSource; // NOLINT(bugprone-reserved-identifier)
typedef struct _GSettingsBackend GSettingsBackend; // NOLINT(bugprone-reserved-identifier)

namespace zelko {

/// GNOME's Do Not Disturb: the notification banners switched off
/// (`org.gnome.desktop.notifications` `show-banners` false). Read through GSettings, which
/// reads the user's settings database from memory-mapped disk, so each read is fresh and
/// costs no bus call. Without the schema (not a GNOME system) it reads as off.
class GnomeDoNotDisturbProbe final : public DoNotDisturbProbe {
public:
    /// The system's schemas and settings backend by default; tests give their own (a null
    /// `source` stands for "no schemas installed").
    GnomeDoNotDisturbProbe();
    GnomeDoNotDisturbProbe(GSettingsSchemaSource *source, GSettingsBackend *backend);
    ~GnomeDoNotDisturbProbe() override;
    GnomeDoNotDisturbProbe(const GnomeDoNotDisturbProbe &) = delete;
    GnomeDoNotDisturbProbe &operator=(const GnomeDoNotDisturbProbe &) = delete;

    bool doNotDisturbActive() override;

    /// Whether the schema with the key was found.
    bool hasSource() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zelko
