// Renders every onboarding step in its main states to PNG files, one file per state, named
// after what it shows. Usage: zelko-onboarding-preview OUTDIR
#include "BumpUI/animator.h"
#include "BumpUI/tokens.h"
#include "app/onboarding/onboardingwindow.h"
#include "platform/clock.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTextStream>

#include <functional>

namespace {

using namespace zelko;
using Step = OnboardingModel::Step;

/// Services that are never called: the preview only sets the model's fields.
OnboardingServices idleServices()
{
    OnboardingServices services;
    services.hasFriends = [] { return false; };
    services.done = [] {};
    return services;
}

/// A photo for the photo step: a warm gradient with a light disc, so the round cut shows.
QImage samplePhoto()
{
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 400, 300);
    gradient.setColorAt(0, QColor(0xf4, 0xa2, 0x61));
    gradient.setColorAt(1, QColor(0x26, 0x46, 0x53));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe9, 0xc4, 0x6a));
    painter.drawEllipse(QPointF(200, 130), 70, 70);
    return image;
}

struct Scene {
    const char *name;
    Step step;
    std::function<void(OnboardingModel &)> set;
};

const std::vector<Scene> &scenes()
{
    static const std::vector<Scene> all = {
        { "01-welcome", Step::welcome, {} },
        { "02-code-empty", Step::code, {} },
        { "03-code-invalid", Step::code, [](auto &m) { m.setCode(QStringLiteral("AB1")); } },
        { "04-code-valid", Step::code, [](auto &m) { m.setCode(QStringLiteral("AB23CD45")); } },
        { "05-code-error", Step::code,
            [](auto &m) {
                m.setCode(QStringLiteral("AB23-CD45"));
                m.setError(QStringLiteral("that invite has expired. ask for a new one?"));
            } },
        { "06-username-empty", Step::username, {} },
        { "07-username-valid-available", Step::username,
            [](auto &m) {
                m.setUsername(QStringLiteral("maya"));
                m.setHint(OnboardingModel::availabilityHint(QStringLiteral("maya"), true));
            } },
        { "08-username-taken", Step::username,
            [](auto &m) {
                m.setUsername(QStringLiteral("bob"));
                m.setHint(OnboardingModel::availabilityHint(QStringLiteral("bob"), false));
            } },
        { "09-username-too-short", Step::username,
            [](auto &m) { m.setUsername(QStringLiteral("ma")); } },
        { "10-password-empty", Step::password, {} },
        { "11-password-seven-characters", Step::password,
            [](auto &m) { m.setPassword(QStringLiteral("1234567")); } },
        { "12-password-valid", Step::password,
            [](auto &m) { m.setPassword(QStringLiteral("12345678")); } },
        { "13-email-empty", Step::email, {} },
        { "14-email-valid", Step::email,
            [](auto &m) { m.setEmail(QStringLiteral("maya@zelko.app")); } },
        { "15-email-busy", Step::email,
            [](auto &m) {
                m.setEmail(QStringLiteral("maya@zelko.app"));
                m.setBusy(true);
            } },
        { "16-email-error", Step::email,
            [](auto &m) {
                m.setEmail(QStringLiteral("maya@zelko.app"));
                m.setError(QStringLiteral("that username is taken. go back and pick another one, "
                                          "then try again"));
            } },
        { "17-photo-none-no-username", Step::photo, {} },
        { "18-photo-none-letter-m", Step::photo,
            [](auto &m) { m.setUsername(QStringLiteral("maya")); } },
        { "19-photo-chosen", Step::photo,
            [](auto &m) {
                m.setUsername(QStringLiteral("maya"));
                m.setPhoto(samplePhoto());
            } },
        { "20-photo-uploading", Step::photo,
            [](auto &m) {
                m.setPhoto(samplePhoto());
                m.setBusy(true);
            } },
        { "21-photo-upload-error", Step::photo,
            [](auto &m) {
                m.setPhoto(samplePhoto());
                m.setError(QStringLiteral("no connection"));
            } },
        { "22-signin-empty", Step::signIn, {} },
        { "23-signin-filled", Step::signIn,
            [](auto &m) {
                m.setUsername(QStringLiteral("Maya"));
                m.setPassword(QStringLiteral("secret-pass"));
            } },
        { "24-signin-busy", Step::signIn,
            [](auto &m) {
                m.setUsername(QStringLiteral("maya"));
                m.setPassword(QStringLiteral("secret-pass"));
                m.setBusy(true);
            } },
        { "25-signin-error", Step::signIn,
            [](auto &m) {
                m.setUsername(QStringLiteral("maya"));
                m.setPassword(QStringLiteral("wrong"));
                m.setError(QStringLiteral("wrong username or password"));
            } },
        { "26-gate-invite", Step::gate, {} },
        { "27-gate-link-copied", Step::gate, [](auto &m) { m.setInviteCopied(true); } },
        { "28-gate-busy", Step::gate, [](auto &m) { m.setBusy(true); } },
        { "29-gate-add-row", Step::gate,
            [](auto &m) {
                m.setAddByUsername(true);
                m.setRequestTo(QStringLiteral("lena"));
            } },
        { "30-gate-add-row-empty", Step::gate, [](auto &m) { m.setAddByUsername(true); } },
        { "31-gate-waiting", Step::gate,
            [](auto &m) {
                m.setAddByUsername(true);
                m.setWaitingFor(QStringLiteral("lena"));
            } },
        { "32-gate-error", Step::gate,
            [](auto &m) {
                m.setAddByUsername(true);
                m.setRequestTo(QStringLiteral("zed"));
                m.setError(QStringLiteral("no one called @zed yet"));
            } },
    };
    return all;
}

bool render(
    const Scene &scene, SteppedAnimationDriver &driver, Scheduler &scheduler, const QDir &out)
{
    OnboardingModel model(idleServices(), std::nullopt, scheduler, OnboardingDesktop {});
    model.setStep(scene.step);
    if (scene.set)
        scene.set(model);
    OnboardingWindow window(model, scheduler);
    window.show();
    // Long enough for every fade and cross-fade to end, and for a spinner to turn a little.
    driver.advanceBy(1300);

    const double dpr = 2;
    QImage image(window.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    window.render(&image);
    return image.save(out.filePath(QString::fromLatin1(scene.name) + QStringLiteral(".png")));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: zelko-onboarding-preview OUTDIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.absolutePath())) {
        err << "cannot create " << out.absolutePath() << "\n";
        return 1;
    }
    Tokens::Motion::setReduceMotionSource([] { return false; });
    SteppedAnimationDriver driver;
    driver.install();
    BootTimeScheduler scheduler;
    for (const Scene &scene : scenes()) {
        if (!render(scene, driver, scheduler, out)) {
            err << "could not write " << scene.name << "\n";
            return 1;
        }
    }
    return 0;
}
