/*
 * Maps a Linux window or Flatpak name to the call rule's identifier by a linear lookup in the
 * fixed table.
 */
#include "app/presence/conferencingapps.h"

namespace zelko {

std::optional<QString> conferencingBundleId(QStringView linuxId)
{
    // Lower-cased because the table holds only lower-case names.
    const QByteArray key = linuxId.toString().toLower().toUtf8();
    for (const LinuxAppIdentity &app : conferencingAppIdentities) {
        if (std::string_view(key.constData(), static_cast<std::size_t>(key.size())) == app.linuxId)
            return QString::fromUtf8(
                app.bundleId.data(), static_cast<qsizetype>(app.bundleId.size()));
    }
    return std::nullopt;
}

} // namespace zelko
