/*
 * Answers whether the desktop wants reduced motion. When XDG_CURRENT_DESKTOP names KDE it reads
 * KDE's kdeglobals file; otherwise it asks GNOME through GSettings. Each reader lives in a
 * function-local static: the GSettings object is built once per process, and KDE's parsed answer
 * is cached together with the file's path and modification time. The choice of desktop is read
 * from the environment once and never checked again.
 */
#include "BumpUI/desktopmotion.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gio/gio.h>

namespace zelko {
namespace {

/// GNOME's switch, through GSettings. The schema is looked up first: asking GSettings for a
/// schema that is not installed aborts the process.
class GnomeAnimations {
public:
    GnomeAnimations()
    {
        // With no default schema source there are no schemas to look up, so m_settings stays null
        // and disabled() answers false.
        GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
        if (!schemas)
            return;
        GSettingsSchema *schema =
            g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE);
        if (!schema)
            return;
        // Without this key m_settings stays null and animations count as enabled; the lookup's
        // reference to the schema is released either way.
        if (g_settings_schema_has_key(schema, "enable-animations"))
            m_settings = g_settings_new_full(schema, nullptr, nullptr);
        g_settings_schema_unref(schema);
    }
    ~GnomeAnimations()
    {
        if (m_settings)
            g_object_unref(m_settings);
    }
    GnomeAnimations(const GnomeAnimations &) = delete;
    GnomeAnimations &operator=(const GnomeAnimations &) = delete;

    bool disabled() const
    {
        // Disabled only when the settings exist and the switch reads false.
        return m_settings && !g_settings_get_boolean(m_settings, "enable-animations");
    }

private:
    GSettings *m_settings = nullptr;
};

/// KDE's global animation speed: a factor of 0 means "instant".
class KdeAnimations {
public:
    bool disabled()
    {
        const QString path =
            QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
        // No kdeglobals in any config location means KDE has said nothing, so motion is not
        // reduced.
        if (path.isEmpty())
            return false;
        const QDateTime modified = QFileInfo(path).lastModified();
        // The file is parsed again only when the located path or its modification time differs
        // from the cached pair. A missing key reads as 1.0, normal speed; any factor of 0 or below
        // counts as disabled.
        if (path != m_path || modified != m_modified) {
            m_path = path;
            m_modified = modified;
            QSettings file(path, QSettings::IniFormat);
            m_disabled = file.value(QStringLiteral("KDE/AnimationDurationFactor"), 1.0).toDouble() <= 0;
        }
        return m_disabled;
    }

private:
    QString m_path;
    QDateTime m_modified;
    bool m_disabled = false;
};

bool onKde()
{
    // A substring test, so a colon-separated list that contains KDE anywhere also selects the KDE
    // reader.
    static const bool kde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("KDE"));
    return kde;
}

} // namespace

bool desktopAsksForReducedMotion()
{
    if (onKde()) {
        // Not const, unlike the GNOME reader: disabled() refreshes its cache.
        static KdeAnimations kde;
        return kde.disabled();
    }
    static const GnomeAnimations gnome;
    return gnome.disabled();
}

} // namespace zelko
