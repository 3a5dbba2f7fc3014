#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace zelko {

/// One Linux identity of a conferencing application and the application identifier the call
/// rule knows it by.
struct LinuxAppIdentity {
    /// A window class or instance name (`WM_CLASS`), or a Flatpak application id, in lower
    /// case.
    std::string_view linuxId;
    /// The identifier in the call rule's list of conferencing apps.
    std::string_view bundleId;
};

/// The Linux identities of the conferencing applications the call rule lists. Windows are
/// matched on their `WM_CLASS` instance and class names, compared in lower case because the
/// apps' own capitalisation differs between builds (Flatpak, deb, snap).
///
/// - Zoom: window class "zoom" (deb and snap), Flatpak "us.zoom.Zoom".
/// - Microsoft Teams: the retired Linux client's class "Microsoft Teams - Preview"; today's
///   Teams runs on Linux as the "teams-for-linux" wrapper of the new Teams.
/// - Slack: class "Slack", Flatpak "com.slack.Slack".
/// - Discord: class "discord", Flatpak "com.discordapp.Discord".
/// - Webex: the Linux app's class "Webex".
/// - Tuple: the Linux app's class "tuple".
/// - Google Meet: installed from Chrome or Chromium as an app, its windows carry the
///   instance name "crx_" followed by the Meet app's store id.
/// FaceTime and Around have no Linux client, so their identifiers have no entry.
inline constexpr LinuxAppIdentity conferencingAppIdentities[] = {
    { "zoom", "us.zoom.xos" },
    { "us.zoom.zoom", "us.zoom.xos" },
    { "teams-for-linux", "com.microsoft.teams2" },
    { "microsoft teams - preview", "com.microsoft.teams" },
    { "slack", "com.tinyspeck.slackmacgap" },
    { "com.slack.slack", "com.tinyspeck.slackmacgap" },
    { "discord", "com.hnc.Discord" },
    { "com.discordapp.discord", "com.hnc.Discord" },
    { "webex", "com.webex.meetingmanager" },
    { "tuple", "com.tuple.app" },
    { "crx_kjgfgldnnfoeklkmfkjfagphfepbbdan", "com.google.meet" },
};

/// The call rule's identifier for a window class or instance name (any case); none when the
/// name is not a known conferencing app.
std::optional<QString> conferencingBundleId(QStringView linuxId);

} // namespace zelko
