/*
 * Reads GNOME's show-banners setting through GSettings, opened once in the constructor by
 * Impl::open and released in the destructor. Opening first checks that the schema exists and that
 * the key is a Boolean, then creates the settings object. If any check fails, settings stays null:
 * hasSource reports false and Do Not Disturb reads as off.
 */
#include "app/presence/gnomedonotdisturbprobe.h"

#include <gio/gio.h>

namespace zelko {

namespace {
constexpr char schemaId[] = "org.gnome.desktop.notifications";
constexpr char bannersKey[] = "show-banners";
} // namespace

struct GnomeDoNotDisturbProbe::Impl {
    GSettings *settings = nullptr;

    void open(GSettingsSchemaSource *source, GSettingsBackend *backend)
    {
        // Looked up first: creating settings for a schema that is not installed aborts.
        if (!source)
            return;
        GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
        if (!schema)
            return;
        // g_settings_get_boolean needs the key to exist as a Boolean, so a schema lacking it, or
        // holding it under another type, leaves the settings unopened.
        if (g_settings_schema_has_key(schema, bannersKey)) {
            GSettingsSchemaKey *key = g_settings_schema_get_key(schema, bannersKey);
            const bool isBoolean = g_variant_type_equal(
                g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
            g_settings_schema_key_unref(key);
            if (isBoolean)
                settings = g_settings_new_full(schema, backend, nullptr);
        }
        g_settings_schema_unref(schema);
    }
};

GnomeDoNotDisturbProbe::GnomeDoNotDisturbProbe() : d(std::make_unique<Impl>())
{
    d->open(g_settings_schema_source_get_default(), nullptr);
}

GnomeDoNotDisturbProbe::GnomeDoNotDisturbProbe(
    GSettingsSchemaSource *source, GSettingsBackend *backend)
    : d(std::make_unique<Impl>())
{
    d->open(source, backend);
}

GnomeDoNotDisturbProbe::~GnomeDoNotDisturbProbe()
{
    if (d->settings)
        g_object_unref(d->settings);
}

bool GnomeDoNotDisturbProbe::hasSource() const
{
    return d->settings != nullptr;
}

bool GnomeDoNotDisturbProbe::doNotDisturbActive()
{
    // Banners off means Do Not Disturb on.
    return d->settings && !g_settings_get_boolean(d->settings, bannersKey);
}

} // namespace zelko
