#pragma once

#include <QJsonObject>
#include <QString>

namespace zelko {

struct AppConfig;

/// The analytics operations the application delegate uses. Each does nothing until
/// `startAnalytics` ran with a project key.
class AnalyticsPort {
public:
    virtual ~AnalyticsPort() = default;

    /// Starts analytics at most once per process; with a project key this sends `app_opened`.
    virtual void startAnalytics(const AppConfig &config) = 0;
    /// True once started; never reset.
    virtual bool analyticsStarted() const = 0;
    virtual void capture(const QString &event, const QJsonObject &properties) = 0;
    virtual void identify(const QString &distinctId, const QJsonObject &userProperties) = 0;
    virtual void reset() = 0;
};

} // namespace zelko
