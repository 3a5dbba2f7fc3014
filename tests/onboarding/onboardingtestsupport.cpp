/*
 * Builds the service and desktop bundles an `OnboardingModel` takes, each slot forwarding to a
 * fake, plus two image helpers. The closures capture `this`, so ModelFixture declares its fakes
 * before the model: they exist when it is built and are destroyed after it.
 */
#include "onboardingtestsupport.h"

#include <QPainter>

namespace zelko::test {

OnboardingServices FakeServices::services()
{
    return { signUp.closure(), signIn.closure(), usernameAvailable.closure(), redeem.closure(),
        uploadPhoto.closure(), createInviteLink.closure(), requestFriend.closure(),
        [this] { return friends; },
        [this] {
            // Counted before `onDone` runs, so a handler already sees the new count.
            ++doneCount;
            if (onDone)
                onDone();
        } };
}

OnboardingDesktop FakeDesktop::desktop()
{
    return { [this](const QString &text) { clipboard.push_back(text); },
        [this] {
            ++chooserOpened;
            return nextChoice;
        } };
}

ModelFixture::ModelFixture(std::optional<QString> code)
    : model(std::make_unique<OnboardingModel>(
        fake.services(), std::move(code), time, desktop.desktop()))
{
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace zelko::test
