#include "BumpCore/callrule.h"

namespace zelko {

const QSet<QString> &CallRule::conferencingApps()
{
    // Built once, on first use; a function-local static is initialised thread-safely.
    static const QSet<QString> apps{
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.apple.FaceTime"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.webex.meetingmanager"),
        QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("com.around.desktop"),
        QStringLiteral("com.tuple.app"),
        QStringLiteral("com.google.meet"),
    };
    return apps;
}

void CallRule::update(bool micRunning, WallTime now)
{
    if (!micRunning) {
        // A break ends the run: the next run counts from zero again.
        m_micRunningSince.reset();
    } else if (!m_micRunningSince) {
        m_micRunningSince = now;
    }
}

bool CallRule::inCall(bool cameraRunning, const std::optional<QString> &frontmostBundleID,
                      WallTime now) const
{
    if (!m_micRunningSince || now - *m_micRunningSince < micHold)
        return false;
    if (cameraRunning)
        return true;
    return frontmostBundleID && conferencingApps().contains(*frontmostBundleID);
}

} // namespace zelko
