/*
 * Builds the factories the application delegate uses on this desktop for its connection, notch,
 * presence engine and onboarding window. Each lambda holds the caller's network, defaults, clock
 * and scheduler by reference, so these must outlive the returned factories.
 */
#include "app/shell/desktopshell.h"

#include "BumpUI/photocache.h"
#include "app/notch/desktopnotch.h"
#include "app/onboarding/onboardingdesktop.h"
#include "app/onboarding/onboardingmodel.h"
#include "app/presence/desktoppresence.h"
#include "app/shell/desktopconnection.h"
#include "app/shell/notchadapter.h"
#include "app/shell/onboardingadapter.h"
#include "app/shell/presenceadapter.h"

namespace zelko {

ShellFactories desktopShellFactories(
    QNetworkAccessManager &network, UserDefaults &defaults, Clock &clock, Scheduler &scheduler)
{
    // One photo cache for the process: a new notch after a sign-in finds the faces loaded.
    auto photos = std::make_shared<PhotoCache>(network, clock, scheduler);

    ShellFactories f;
    f.makeConnection = [&network, &clock, &scheduler](const AppConfig &config) {
        return std::unique_ptr<ConnectionPort>(
            std::make_unique<DesktopConnection>(config, network, clock, scheduler));
    };
    // The shared_ptr copied into this lambda keeps the cache alive as long as the factory; each
    // controller receives only its raw pointer.
    f.makeNotch = [&defaults, &scheduler, &clock, photos](NotchModel &model) {
        return std::unique_ptr<NotchPort>(std::make_unique<NotchAdapter>(
            makeDesktopNotchController(model, defaults, scheduler, clock, photos.get())));
    };
    f.makePresence = [&defaults, &scheduler, &clock](std::unique_ptr<PresenceReporter> reporter) {
        return std::unique_ptr<PresencePort>(std::make_unique<PresenceAdapter>(
            makeDesktopPresenceEngine(std::move(reporter), defaults, scheduler, clock)));
    };
    // The onboarding model draws its services from the delegate and takes the optional code; the
    // window controller then owns the model.
    f.makeOnboarding = [&scheduler](AppDelegate &delegate, std::optional<QString> code) {
        auto model = std::make_unique<OnboardingModel>(
            onboardingServices(delegate), std::move(code), scheduler, OnboardingDesktop::system());
        return std::unique_ptr<OnboardingPort>(std::make_unique<OnboardingAdapter>(
            std::make_unique<OnboardingWindowController>(std::move(model), scheduler)));
    };
    return f;
}

} // namespace zelko
