// The onboarding window offscreen: its size and flags, every step's texts and controls, the
// buttons' predicates, Enter and Tab, focus after a step change, the photo circle, the gate's
// stages, the fade, and closing versus ordering out.
#include "app/onboarding/errorcapsule.h"
#include "app/onboarding/onboardingfield.h"
#include "app/onboarding/onboardingview.h"
#include "app/onboarding/onboardingwindow.h"
#include "app/onboarding/photocircle.h"
#include "app/onboarding/primarybutton.h"
#include "app/onboarding/stepscreen.h"
#include "app/onboarding/symbolbutton.h"
#include "app/onboarding/textbutton.h"
#include "windowtestsupport.h"

#include <QApplication>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace zelko::test {
namespace {

using Step = OnboardingModel::Step;

// Builds a QString from a UTF-8 literal, used for the expected texts that carry emoji, an ellipsis
// or accented letters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Grabs the widget and reads one pixel; the grabbed image is in device pixels, so the logical
// point is scaled first, and at a ratio of 2 the point (10, 550) reads image pixel (20, 1100).
QColor pixel(QWidget &widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at * widget.devicePixelRatio());
}

// Minimum and maximum sizes equal to the size mean the window cannot be resized.
TEST(OnboardingWindow, IsAFixedFramelessOrdinaryWindowCentredOnTheScreen)
{
    WindowFixture f;
    QWidget &w = f.window();
    EXPECT_EQ(w.size(), QSize(420, 560));
    EXPECT_EQ(w.minimumSize(), QSize(420, 560));
    EXPECT_EQ(w.maximumSize(), QSize(420, 560));
    // An ordinary window (so it shows in the task bar), without the window manager's frame and
    // its minimise and maximise buttons.
    EXPECT_EQ(w.windowType(), Qt::Window);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Closing hides the window instead of deleting it, which is why the closing test can show the
    // same window again after each close.
    EXPECT_FALSE(w.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(
        w.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    // With no focus policy the close button stays out of the Tab chain that the Tab test checks.
    EXPECT_EQ(f.window().closeButton()->focusPolicy(), Qt::NoFocus);
}

// One row of the step table: the step, texts that must be among the screen's visible texts, and
// whether the back button shows.
struct StepTexts {
    Step step;
    std::vector<const char *> texts;
    bool back;
};

TEST(OnboardingWindow, EveryStepShowsItsTextsBackButtonAndBackground)
{
    // Welcome, photo and gate are the steps without a back button.
    const std::vector<StepTexts> table = {
        { Step::welcome,
            { "👋", "zelko", "your people, in the notch", "let's go!",
                "already have an account? sign in" },
            false },
        { Step::code, { "got an invite code?", "XXXX-XXXX", "continue", "skip" }, true },
        { Step::username, { "pick your @username", "@", "username", "continue" }, true },
        { Step::password, { "password", "8+ characters", "continue" }, true },
        { Step::email,
            { "email", "for password reset only. nobody else sees it", "you@example.com",
                "create account" },
            true },
        { Step::photo,
            { "add a photo", "so friends know it's you at a glance", "drop one here, or",
                "choose a photo…", "skip for now" },
            false },
        { Step::signIn, { "welcome back", "@", "username", "password", "sign in" }, true },
        { Step::gate,
            { "you need at least 1 friend to use zelko",
                "add the people you talk to every day 🫶", "invite someone",
                "or add by @username" },
            false },
    };
    // One fixture is shown once and walked through every step; go() settles the fade and the focus
    // delay before each check.
    WindowFixture f;
    f.show();
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.step));
        f.go(row.step);
        // Each expected text must match a whole visible string, not part of one.
        const QStringList shown = f.screen().visibleTexts();
        for (const char *text : row.texts)
            EXPECT_TRUE(shown.contains(s(text)))
                << text << " in " << shown.join(u'|').toStdString();
        EXPECT_EQ(f.view().backButton()->isVisible(), row.back);
        EXPECT_EQ(f.view().showsTermsLine(), row.step == Step::welcome);
        // Below the content, in the bottom inset: the step's background.
        const QColor expected = row.step == Step::gate ? QColor(0, 0, 0) : QColor(254, 0, 0);
        EXPECT_EQ(pixel(f.window(), { 10, 550 }), expected);
        // No error capsule without an error, and never one on the welcome step.
        if (auto *capsule = f.screen().errorCapsule()) {
            EXPECT_FALSE(capsule->isVisible());
        }
    }
}

TEST(OnboardingWindow, CodeFieldUpperCasesAndEnablesContinueForAnAcceptedCode)
{
    WindowFixture f(Step::code);
    f.show();
    OnboardingField *field = f.screen().field(0);
    PrimaryButton *button = f.screen().primaryButton();
    // Two separate predicates: how the button looks and whether it takes clicks; with an empty
    // field it looks disabled and refuses clicks.
    EXPECT_FALSE(button->looksEnabled());
    EXPECT_TRUE(button->refusesClicks());

    // Lower-case input is turned into upper case as it is typed.
    QTest::keyClicks(field, QStringLiteral("ab23cd41"));
    EXPECT_EQ(field->text(), QStringLiteral("AB23CD41"));
    EXPECT_FALSE(button->looksEnabled()) << "1 is not a symbol of the code alphabet";
    // Enter with a code the button rejects leaves the step where it is.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.m().step(), Step::code);

    field->clear();
    QTest::keyClicks(field, QStringLiteral("ab23cd45"));
    EXPECT_EQ(field->text(), QStringLiteral("AB23CD45"));
    // While typing, the model holds the code without a dash; on continue it becomes AB23-CD45,
    // with a dash after the fourth symbol.
    EXPECT_EQ(f.m().code(), QStringLiteral("AB23CD45"));
    EXPECT_TRUE(button->looksEnabled());
    EXPECT_FALSE(button->refusesClicks());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.m().step(), Step::username);
    EXPECT_EQ(f.m().code(), QStringLiteral("AB23-CD45"));
}

TEST(OnboardingWindow, UsernameAndPasswordButtonsFollowTheirRules)
{
    WindowFixture f(Step::username);
    f.show();
    OnboardingField *name = f.screen().field(0);
    // Typing "Bob Smith" gives "bobsmith": letters are lowered and the space is dropped, in the
    // field and in the model alike.
    QTest::keyClicks(name, QStringLiteral("Bob Smith"));
    EXPECT_EQ(name->text(), QStringLiteral("bobsmith"));
    EXPECT_EQ(f.m().username(), QStringLiteral("bobsmith"));

    // Length bounds of the username: 2 letters are refused, 3 and 20 accepted, 21 refused again.
    const struct {
        QString text;
        bool enabled;
    } names[] = { { QStringLiteral("ab"), false }, { QStringLiteral("abc"), true },
        { QString(20, u'a'), true }, { QString(21, u'a'), false } };
    for (const auto &row : names) {
        // Selecting all first makes each row's typing replace the previous name instead of
        // appending to it.
        name->selectAll();
        QTest::keyClicks(name, row.text);
        // The field keeps all 21 letters; only the button turns the name down.
        EXPECT_EQ(name->text(), row.text);
        EXPECT_EQ(f.screen().primaryButton()->looksEnabled(), row.enabled) << row.text.size();
        EXPECT_EQ(f.screen().primaryButton()->refusesClicks(), !row.enabled);
    }

    f.go(Step::password);
    OnboardingField *password = f.screen().field(0);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Seven characters keep the button disabled and Enter does nothing; typing an eighth enables
    // it.
    QTest::keyClicks(password, QStringLiteral("1234567"));
    EXPECT_FALSE(f.screen().primaryButton()->looksEnabled());
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(f.m().step(), Step::password);
    QTest::keyClicks(password, QStringLiteral("8"));
    EXPECT_TRUE(f.screen().primaryButton()->looksEnabled());
}

TEST(OnboardingWindow, EnterInEachFieldRunsThatStepsOperationOnly)
{
    // Each row fills the model through prepare, presses Enter in the field with index tag, then
    // runs check.
    struct Row {
        Step step;
        std::function<void(OnboardingModel &)> prepare;
        int tag;
        std::function<void(WindowFixture &)> check;
    };
    // True when none of the sign-up, sign-in or friend-request fakes has been called.
    const auto noCalls = [](WindowFixture &f) {
        EXPECT_TRUE(f.fake.signUp.calls.empty());
        EXPECT_TRUE(f.fake.signIn.calls.empty());
        EXPECT_TRUE(f.fake.requestFriend.calls.empty());
    };
    const std::vector<Row> table = {
        { Step::code, [](auto &m) { m.setCode(QStringLiteral("AB23CD45")); }, 0,
            [&](WindowFixture &f) {
                EXPECT_EQ(f.m().step(), Step::username);
                noCalls(f);
            } },
        { Step::username, [](auto &m) { m.setUsername(QStringLiteral("maya")); }, 0,
            [&](WindowFixture &f) {
                EXPECT_EQ(f.m().step(), Step::password);
                noCalls(f);
            } },
        { Step::password, [](auto &m) { m.setPassword(QStringLiteral("12345678")); }, 0,
            [&](WindowFixture &f) {
                EXPECT_EQ(f.m().step(), Step::email);
                noCalls(f);
            } },
        { Step::email, [](auto &m) { m.setEmail(QStringLiteral("maya@zelko.app")); }, 0,
            [](WindowFixture &f) {
                EXPECT_EQ(f.fake.signUp.calls.size(), 1u);
                EXPECT_TRUE(f.fake.signIn.calls.empty());
            } },
        { Step::signIn,
            [](auto &m) {
                m.setUsername(QStringLiteral("Maya"));
                m.setPassword(QStringLiteral("pw"));
            },
            0,
            [](WindowFixture &f) {
                ASSERT_EQ(f.fake.signIn.calls.size(), 1u);
                EXPECT_EQ(std::get<0>(f.fake.signIn.calls[0]), QStringLiteral("Maya"));
                EXPECT_TRUE(f.fake.signUp.calls.empty());
            } },
        { Step::signIn,
            [](auto &m) {
                m.setUsername(QStringLiteral("maya"));
                m.setPassword(QStringLiteral("pw"));
            },
            1, [](WindowFixture &f) { EXPECT_EQ(f.fake.signIn.calls.size(), 1u); } },
        { Step::signIn, [](auto &m) { m.setPassword(QStringLiteral("pw")); }, 1,
            [&](WindowFixture &f) { noCalls(f); } },
    };
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.step));
        // A fresh fixture per row, so each row starts with empty call lists.
        WindowFixture f(row.step);
        // The model is filled before show; nothing is typed, so Enter acts on the model's values.
        row.prepare(f.m());
        f.show();
        QTest::keyClick(f.screen().field(row.tag), Qt::Key_Return);
        row.check(f);
    }

    // The gate's field: Enter asks for a friend by the cleaned handle.
    WindowFixture f(Step::gate);
    // Switching the gate to its add row first makes the request field exist.
    f.m().setAddByUsername(true);
    f.show();
    // "@Bob" is sent as "bob": the leading @ is stripped and the name lowered.
    QTest::keyClicks(f.screen().requestField(), QStringLiteral("@Bob"));
    QTest::keyClick(f.screen().requestField(), Qt::Key_Return);
    ASSERT_EQ(f.fake.requestFriend.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.requestFriend.calls[0]), QStringLiteral("bob"));
    // Enter in the request field does not also create an invite link.
    EXPECT_TRUE(f.fake.createInviteLink.calls.empty());
}

TEST(OnboardingWindow, BusyPrimaryButtonShowsTheSpinnerAndRefusesClicks)
{
    WindowFixture f(Step::email);
    f.m().setEmail(QStringLiteral("maya@zelko.app"));
    f.m().setBusy(true);
    f.show();
    PrimaryButton *button = f.screen().primaryButton();
    EXPECT_TRUE(button->isBusy());
    // The look follows the email's validity, so being busy does not grey the button.
    EXPECT_TRUE(button->looksEnabled()) << "a valid address keeps the white look while busy";
    // Kept to check that swapping the spinner back for the title does not resize the button.
    const QSize size = button->size();
    // A click while busy is refused and signUp is not called.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(f.fake.signUp.calls.empty());
    const QPoint before = f.window().pos();
    EXPECT_EQ(f.window().pos(), before);

    f.m().setBusy(false);
    EXPECT_FALSE(button->isBusy());
    EXPECT_EQ(button->size(), size);
    // The fake records the call without resolving it, so the model stays busy and the spinner
    // comes back.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(f.fake.signUp.calls.size(), 1u);
    EXPECT_TRUE(f.m().busy());
    EXPECT_TRUE(button->isBusy());

    // The gate's primary button also refuses clicks while busy: no invite link is created.
    WindowFixture gate(Step::gate);
    gate.m().setBusy(true);
    gate.show();
    QTest::mouseClick(gate.screen().primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(gate.fake.createInviteLink.calls.empty());
}

TEST(OnboardingWindow, PrimaryButtonCrossFadesBetweenItsLooks)
{
    WindowFixture f(Step::password);
    f.show();
    PrimaryButton *button = f.screen().primaryButton();
    // Left of the title, inside the capsule: the fill over the red background.
    const QPoint fill(40, button->height() / 2);
    const QColor disabled(254, 64, 64); // 25 % white over the brand red
    // Compared with a tolerance of 3 rather than exactly.
    EXPECT_TRUE(near(pixel(*button, fill), disabled, 3))
        << pixel(*button, fill).name().toStdString();

    // A valid password starts the change of look; after 10 ms the fill's green lies strictly
    // between the disabled tint and white.
    f.m().setPassword(QStringLiteral("12345678"));
    animationDriver().advanceBy(10);
    const QColor halfway = pixel(*button, fill);
    EXPECT_GT(halfway.green(), disabled.green() + 20) << "on its way to white";
    EXPECT_LT(halfway.green(), 255 - 20);
    // 150 ms after the change the fill is plain white.
    animationDriver().advanceBy(140);
    EXPECT_EQ(pixel(*button, fill), QColor(Qt::white));

    // Busy: a white capsule with the black spinner in the middle and no title.
    f.m().setStep(Step::email);
    f.m().setEmail(QStringLiteral("maya@zelko.app"));
    f.m().setBusy(true);
    // settle runs the step fade and the look transition to their ends before the grab.
    f.settle();
    PrimaryButton *busy = f.screen().primaryButton();
    const QImage shot = busy->grab().toImage();
    // Scoring: a dark pixel within 10 px of the centre adds 1, any other adds 1000, so 0 < dark <
    // 1000 means a spinner is there and nothing else is dark.
    int dark = 0;
    // Inside the capsule (clear of its rounded ends), where the fill is opaque white.
    for (int x = 30; x < busy->width() - 30; ++x)
        for (int y = 0; y < busy->height(); ++y)
            if (qGray(shot.pixel(QPoint(x, y) * busy->devicePixelRatio())) < 128)
                dark += std::abs(x - busy->width() / 2) <= 10 ? 1 : 1000;
    EXPECT_GT(dark, 0) << "the spinner";
    EXPECT_LT(dark, 1000) << "nothing dark outside the spinner: the title is hidden";
}

TEST(OnboardingWindow, FocusLandsInTheFirstFieldAfterEachStepChange)
{
    WindowFixture f;
    f.show();
    // The animations are run to their end, but the focus delay runs on the fixture's virtual time:
    // at 79 ms the field has no focus, at 81 ms it has.
    f.m().startSignIn();
    animationDriver().advanceBy(1000);
    f.time.advanceSeconds(0.079);
    EXPECT_NE(QApplication::focusWidget(), f.screen().field(0)) << "not before the delay";
    f.time.advanceSeconds(0.002);
    EXPECT_EQ(QApplication::focusWidget(), f.screen().field(0)) << "the username, not the password";

    // Two changes within the delay: the last step's field ends with the focus.
    f.m().back();
    f.time.advanceSeconds(0.03);
    f.m().startNewUser();
    f.time.advanceSeconds(0.081);
    EXPECT_EQ(f.m().step(), Step::code);
    EXPECT_EQ(QApplication::focusWidget(), f.screen().field(0));

    // From a focused field to the next step: the focus waits for the delay there too.
    f.m().setCode(QStringLiteral("AB23CD45"));
    // field(0) now refers to the username screen's field, which has not yet taken the focus when
    // Enter changes the step.
    QTest::keyClick(f.screen().field(0), Qt::Key_Return);
    EXPECT_EQ(f.m().step(), Step::username);
    EXPECT_NE(QApplication::focusWidget(), f.screen().field(0));
    // 80 ms is enough here, matching the 79/81 ms bounds above.
    f.time.advanceSeconds(0.08);
    EXPECT_EQ(QApplication::focusWidget(), f.screen().field(0));

    // The gate's field has no tag: nothing takes the focus there by itself.
    f.m().setAddByUsername(true);
    f.go(Step::gate);
    // The request field is not reachable through field(0), and the gate gives no field the focus
    // on its own.
    EXPECT_EQ(f.screen().field(0), nullptr);
    EXPECT_NE(QApplication::focusWidget(), f.screen().requestField());
}

TEST(OnboardingWindow, FirstFieldTakesTheFocusOnlyAfterTheDelayWhenTheWindowOpens)
{
    WindowFixture f(Step::code);
    // The controller is shown directly rather than through show(), which would settle and run past
    // the focus delay.
    f.controller->show();
    QApplication::setActiveWindow(&f.window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
    EXPECT_NE(QApplication::focusWidget(), f.screen().field(0));
    f.time.advanceSeconds(0.08);
    EXPECT_EQ(QApplication::focusWidget(), f.screen().field(0));
}

TEST(OnboardingWindow, TabMovesBetweenFieldsOnlyAndEscapeDoesNothing)
{
    WindowFixture f(Step::signIn);
    f.show();
    OnboardingField *name = f.screen().field(0);
    OnboardingField *password = f.screen().field(1);
    // show() has already run the opening focus delay, so the username field holds the focus.
    ASSERT_EQ(QApplication::focusWidget(), name);
    // Tab cycles name, password, name: the buttons, back and close are skipped.
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), password);
    QTest::keyClick(password, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), name) << "no button, back or close takes the focus";

    // Escape neither closes the window, nor calls onClose, nor goes back a step.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(f.window().isVisible());
    EXPECT_EQ(f.closed, 0);
    EXPECT_EQ(f.m().step(), Step::signIn);

    // On the gate, the arrow button is the one button Tab reaches.
    f.m().setAddByUsername(true);
    f.go(Step::gate);
    f.screen().requestField()->setFocus();
    QTest::keyClick(f.screen().requestField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.screen().arrowButton());
}

TEST(OnboardingWindow, PhotoCircleShowsTheInitialOrAQuestionMarkAndTakesDroppedFiles)
{
    WindowFixture f(Step::photo);
    f.show();
    PhotoCircle *circle = f.screen().photoCircle();
    // With no username the circle shows a question mark; with "maya" it shows "M".
    EXPECT_EQ(circle->letter(), QStringLiteral("?"));
    f.m().setUsername(QStringLiteral("maya"));
    EXPECT_EQ(circle->letter(), QStringLiteral("M"));
    // The initial is upper-cased for non-ASCII letters too.
    EXPECT_EQ(PhotoCircle::letterFor(s("élan")), s("É"));

    // The temporary directory and the saved image are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("me.png"));
    ASSERT_TRUE(filled({ 40, 30 }, Qt::blue).save(path));
    QMimeData data;
    // The drag carries the file as a local file URL.
    data.setUrls({ QUrl::fromLocalFile(path) });
    const QPointF centre = QRectF(circle->rect()).center();
    // The enter event must be accepted for the drop that follows to be taken.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(circle, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(circle, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The photo loads asynchronously, so the real event loop is spun for up to 5 s until the model
    // holds it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.m().photo().isNull(); }, 5000));
    EXPECT_TRUE(circle->hasPhoto());
    // With a photo, the buttons switch to confirming or picking again.
    EXPECT_EQ(f.screen().primaryButton()->text(), QStringLiteral("looks good"));
    EXPECT_EQ(f.screen().textButton()->text(), QStringLiteral("pick another"));
    // The photo fills the circle: its centre shows the photo's colour.
    EXPECT_EQ(pixel(*circle, circle->rect().center()), QColor(Qt::blue));

    // Something that carries neither an image nor a file is not taken.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(
        centre.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(circle, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// The primary button and a click on the circle both open the chooser, counted by the desktop fake;
// the text button skips to the gate without uploading.
TEST(OnboardingWindow, PhotoStepButtonsChooseConfirmOrSkip)
{
    WindowFixture f(Step::photo);
    f.show();
    QTest::mouseClick(f.screen().primaryButton(), Qt::LeftButton);
    EXPECT_EQ(f.desktop.chooserOpened, 1) << "choose a photo…";
    QTest::mouseClick(f.screen().photoCircle(), Qt::LeftButton);
    EXPECT_EQ(f.desktop.chooserOpened, 2) << "a click on the circle";
    QTest::mouseClick(f.screen().textButton(), Qt::LeftButton);
    EXPECT_EQ(f.m().step(), Step::gate) << "skip for now";
    EXPECT_TRUE(f.fake.uploadPhoto.calls.empty());
}

TEST(OnboardingWindow, GateSwitchesBetweenOfferAddRowAndWaitingLine)
{
    WindowFixture f(Step::gate);
    f.show();
    StepScreen &gate = f.screen();
    // First stage: the offer, with a text button and no arrow button.
    ASSERT_NE(gate.textButton(), nullptr);
    EXPECT_FALSE(gate.arrowButton()->isVisible());
    // Clicking the text button switches to the add row: the arrow button appears and the text
    // button is gone, so textButton() returns null.
    QTest::mouseClick(gate.textButton(), Qt::LeftButton);
    EXPECT_TRUE(f.m().addByUsername());
    EXPECT_TRUE(gate.arrowButton()->isVisible());
    EXPECT_EQ(gate.textButton(), nullptr);

    // "@ Lena @" is sent as "lena": every @ and space stripped, letters lowered.
    QTest::keyClicks(gate.requestField(), QStringLiteral("@ Lena @"));
    QTest::mouseClick(gate.arrowButton(), Qt::LeftButton);
    ASSERT_EQ(f.fake.requestFriend.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.requestFriend.calls[0]), QStringLiteral("lena"));
    // The primary button is busy while the request is pending.
    EXPECT_TRUE(gate.primaryButton()->isBusy());
    // Resolving the request with nullopt brings the waiting line, with the arrow and text buttons
    // gone.
    f.fake.requestFriend.resolve(std::nullopt);
    EXPECT_TRUE(gate.visibleTexts().contains(s("waiting for @lena to accept ⏳")));
    EXPECT_FALSE(gate.arrowButton()->isVisible());
    EXPECT_EQ(gate.textButton(), nullptr);

    // A copied invite changes the primary button's title; an error shows the capsule on the gate
    // as well.
    f.m().setInviteCopied(true);
    EXPECT_EQ(gate.primaryButton()->text(), QStringLiteral("link copied! send it to them"));
    f.m().setError(QStringLiteral("already friends"));
    EXPECT_TRUE(gate.errorCapsule()->isVisible());
    EXPECT_EQ(gate.errorCapsule()->text(), QStringLiteral("already friends"));
}

TEST(OnboardingWindow, ErrorCapsuleAppearsWithTheErrorAndGoesWithIt)
{
    WindowFixture f(Step::code);
    f.show();
    ErrorCapsule *capsule = f.screen().errorCapsule();
    const QString longText
        = QStringLiteral("this invite was already used by someone else. ask your "
                         "friend to send you a fresh one");
    f.m().setError(longText);
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_EQ(capsule->text(), longText);
    // The capsule is at most 348 of the window's 420 px wide, so a long text wraps to more than
    // two lines of its font.
    EXPECT_LE(capsule->width(), 348);
    EXPECT_GT(capsule->height(), 2 * capsule->fontMetrics().height()) << "a long text wraps";
    // Clearing the error hides the capsule again.
    f.m().setError(std::nullopt);
    EXPECT_FALSE(capsule->isVisible());
}

TEST(OnboardingWindow, BackButtonGoesBackAndStepsFadeForTheirDuration)
{
    WindowFixture f(Step::code);
    f.show();
    // The fade is still running at 170 ms and over by 190 ms; afterwards welcome shows no back
    // button.
    QTest::mouseClick(f.view().backButton(), Qt::LeftButton);
    EXPECT_EQ(f.m().step(), Step::welcome);
    EXPECT_TRUE(f.view().isFading());
    animationDriver().advanceBy(170);
    EXPECT_TRUE(f.view().isFading());
    animationDriver().advanceBy(20);
    EXPECT_FALSE(f.view().isFading());
    EXPECT_FALSE(f.view().backButton()->isVisible());

    // With reduced motion the fade still runs but is shorter: still running at 70 ms, over by 90
    // ms.
    Tokens::Motion::setReduceMotionSource([] { return true; });
    f.m().startNewUser();
    animationDriver().advanceBy(70);
    EXPECT_TRUE(f.view().isFading());
    animationDriver().advanceBy(20);
    EXPECT_FALSE(f.view().isFading());
    // The source is global, so it is set back to the false value that main installs, for the tests
    // that follow.
    Tokens::Motion::setReduceMotionSource([] { return false; });
}

TEST(OnboardingWindow, ClosingCallsOnCloseAndOrderingOutDoesNot)
{
    WindowFixture f;
    f.show();
    // orderOut hides the window without calling onClose.
    f.controller->orderOut();
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_EQ(f.closed, 0);

    // The same window is shown again, since closing only hides it.
    f.show();
    // What the window manager's close and Alt+F4 deliver: a close event.
    f.window().close();
    EXPECT_EQ(f.closed, 1);
    EXPECT_FALSE(f.window().isVisible());

    f.show();
    QTest::mouseClick(f.window().closeButton(), Qt::LeftButton);
    EXPECT_EQ(f.closed, 2);

    f.show();
    // With no onClose, close() goes through and the counter stays at 2.
    f.controller->onClose = nullptr;
    f.controller->close();
    EXPECT_EQ(f.closed, 2);

    // The application may drop the controller from inside its close handler.
    f.show();
    // The handler destroys the controller while its own close is running, and the click must still
    // return.
    f.controller->onClose = [&f] { f.controller.reset(); };
    QTest::mouseClick(f.window().closeButton(), Qt::LeftButton);
    EXPECT_EQ(f.controller, nullptr);
}

} // namespace
} // namespace zelko::test
