// Renders the notch strip in a range of states to PNG files, one file per state, named after
// what it shows. Usage: zelko-preview OUTDIR
#include "BumpUI/animator.h"
#include "BumpUI/notchcontentview.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTextStream>

#include <functional>

namespace {

using namespace zelko;

// Set once in main before any scene renders; render advances the animations through it.
SteppedAnimationDriver *driver = nullptr;

/// The five sample friends, then as many more as wanted.
std::vector<Friend> someFriends(int count)
{
    // Extra friends take these names in turn, by index modulo seven, and cycle the presence states
    // the same way, with ids friend-N. Index 7 gets the first name again.
    static const char *const names[] = {"Lena Park", "Omar Haddad", "Sam", "Ines Duarte",
                                        "Kofi Mensah", "Yuki Sato", "Rosa Blum"};
    std::vector<Friend> list = sampleFriends();
    for (int i = int(list.size()); i < count; ++i) {
        const auto state = allPresenceStates[size_t(i) % allPresenceStates.size()];
        list.emplace_back(QStringLiteral("friend-%1").arg(i), QStringLiteral("friend%1").arg(i),
                          QString::fromUtf8(names[size_t(i) % std::size(names)]), state, false,
                          std::nullopt);
    }
    // After the loop the list has at least count entries, so this only ever shrinks it, which cuts
    // the sample list down for counts such as 0 and 4.
    list.resize(size_t(count), list.front());
    return list;
}

// main builds scenes by aggregate initialisation in field order, so a scene given only a name and
// a count keeps the defaults for everything else.
struct Scene {
    QString name;
    int friends = 5;
    std::function<void(NotchModel &)> before;   // set up before the view exists
    std::function<void(NotchModel &)> after;    // changes the view animates
    qint64 runFor = 2000;                       // how long the changes run before the picture
    bool reducedMotion = false;
};

bool render(const Scene &scene, const QDir &out)
{
    const bool reduced = scene.reducedMotion;
    // Set again for every scene, because the setting is global and scenes differ in it.
    Tokens::Motion::setReduceMotionSource([reduced] { return reduced; });
    NotchModel model(someFriends(scene.friends));
    model.setMyInitial(QStringLiteral("M"));
    // The panel is sized from the friend count before the before-hook runs, so a hook that changes
    // the friends does not change the panel size.
    model.setWindowSize(model.neededWindowSize());
    if (scene.before)
        scene.before(model);
    // Changes made before this point are the view's starting state. Changes in the after-hook
    // happen while the view exists and are animated, and advanceBy then moves the stepped clock on
    // by runFor.
    NotchContentView view(model, nullptr);
    view.resize(model.windowSize().toSize());
    if (scene.after)
        scene.after(model);
    driver->advanceBy(scene.runFor);

    // A device pixel ratio of 2 doubles the pixel size while painting stays in panel coordinates,
    // so a 600 by 60 panel gives a 1200 by 120 picture.
    const double dpr = 2;
    QImage image(model.windowSize().toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A plain desktop behind the panel, so the black slab and the white bubbles both show.
    image.fill(QColor(0x8a, 0x8f, 0x98));
    QPainter painter(&image);
    view.paintContent(painter);
    painter.end();
    const QString path = out.filePath(scene.name + QStringLiteral(".png"));
    // A failed save is reported back to main, which counts it and goes on with the next scene.
    return image.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    // This must be set before QApplication is built, because Qt picks the platform then. Offscreen
    // lets the program run without a display, and a platform the caller set is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr);
    // Exit codes are 2 for wrong usage, 1 when the folder cannot be made or any picture fails, and
    // 0 otherwise.
    if (argc != 2) {
        err << "usage: zelko-preview OUTDIR\n";
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }
    driver = new SteppedAnimationDriver(&app);
    driver->install();

    // The item id that the hover, press and pop scenes point at. The lambdas below capture it by
    // reference and read it while main is still running.
    const QString lena = QStringLiteral("sample-maya");
    auto word = [](const QString &id, const QString &text) {
        // Captures id and text by value, so each returned hook stands on its own.
        return [id, text](NotchModel &m) { m.setBubble(id, Bubble::word(text)); };
    };
    std::vector<Scene> scenes;
    // One scene per friend count, with the count zero-padded in the name: 7 gives friends-07.
    for (int n : {0, 4, 5, 7, 12})
        scenes.push_back({QStringLiteral("friends-%1").arg(n, 2, 10, QLatin1Char('0')), n});
    scenes.push_back({QStringLiteral("presence-online-focus-call-away-me-focus"), 4,
                      [](NotchModel &m) { m.setMyState(PresenceState::focus); }});
    scenes.push_back({QStringLiteral("presence-me-away-never-dims"), 4,
                      [](NotchModel &m) { m.setMyState(PresenceState::away); }});
    scenes.push_back({QStringLiteral("unacked-dot"), 5, [](NotchModel &m) {
                          m.editFriends([](std::vector<Friend> &list) {
                              for (Friend &f : list)
                                  f.hasUnackedBump = true;
                          });
                      }});
    // With 7 friends leftCount is 5, so left[0] to left[3] all exist; the me item gets a bubble as
    // well.
    scenes.push_back({QStringLiteral("bubbles-rows-1-2-3-with-stems"), 7, {}, [](NotchModel &m) {
                          const auto left = m.leftFriends();
                          m.setBubble(left[0].id(), Bubble::event(InlineEvent::arrived));
                          m.setBubble(left[1].id(), Bubble::will(InlineEvent::sentQuietly));
                          m.setBubble(left[2].id(), Bubble::event(InlineEvent::bumpedYou));
                          m.setBubble(left[3].id(), Bubble::soon());
                          m.setBubble(QStringLiteral("me"), Bubble::word(QStringLiteral("focus")));
                      }});
    scenes.push_back({QStringLiteral("bubble-texts-sent-held-missed"), 7, {}, [](NotchModel &m) {
                          const auto all = m.friends();
                          m.setBubble(all[0].id(), Bubble::event(InlineEvent::sent));
                          m.setBubble(all[2].id(), Bubble::event(InlineEvent::held));
                          m.setBubble(all[4].id(), Bubble::event(InlineEvent::missed));
                          m.setBubble(all[6].id(), Bubble::event(InlineEvent::joined));
                      }});
    scenes.push_back({QStringLiteral("hovered-face"), 5, {}, [&](NotchModel &m) {
                          m.setHoveredId(lena);
                      }});
    scenes.push_back({QStringLiteral("hovered-plus-tool"), 5, {}, [](NotchModel &m) {
                          m.setHoveredId(QStringLiteral("plus"));
                          m.setBubble(QStringLiteral("plus"), Bubble::word(QStringLiteral("invite someone")));
                      }});
    // The hold target is 1, but only 450 of the default 2000 are run before the picture is taken.
    scenes.push_back({QStringLiteral("pressed-hold-arc-half-filled"), 5, {}, [&](NotchModel &m) {
                          m.setPressed(lena);
                          m.setHoldProgress(1);
                          m.setBubble(lena, Bubble::will(InlineEvent::sent));
                      }, 450});
    scenes.push_back({QStringLiteral("popped"), 5, {}, [&](NotchModel &m) {
                          m.setPopped(lena);
                          m.setBubble(lena, Bubble::event(InlineEvent::sent));
                      }});
    // Only 30 are run, which catches the bubble early in its entrance. The next scene repeats it
    // with reduced motion.
    scenes.push_back({QStringLiteral("bubble-entering-midway"), 5, {},
                      word(lena, QStringLiteral("hello there")), 30});
    scenes.push_back({QStringLiteral("bubble-entering-midway-reduced-motion"), 5, {},
                      word(lena, QStringLiteral("hello there")), 30, true});
    scenes.push_back({QStringLiteral("reduced-motion-hovered-and-bubbles"), 7, {}, [&](NotchModel &m) {
                          m.setHoveredId(lena);
                          m.setBubble(lena, Bubble::event(InlineEvent::arrived));
                          m.setBubble(QStringLiteral("me"), Bubble::word(QStringLiteral("online")));
                      }, 2000, true});

    int failures = 0;
    for (const Scene &scene : scenes) {
        if (!render(scene, out)) {
            err << "could not write " << scene.name << "\n";
            ++failures;
        }
    }
    driver->uninstall();
    // The count written is the number of scenes minus the failures.
    QTextStream(stdout) << "wrote " << (scenes.size() - size_t(failures)) << " pictures to " << out.path() << "\n";
    return failures == 0 ? 0 : 1;
}
