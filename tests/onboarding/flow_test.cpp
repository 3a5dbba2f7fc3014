// The onboarding flow: every step and trigger, the operation runner, sign-up, sign-in, the
// redemption of a pending code and the end of onboarding.
#include "onboardingtestsupport.h"

#include "BumpCore/autherror.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelko::test {
namespace {

using Step = OnboardingModel::Step;

const QString earlierError = QStringLiteral("an earlier error");

// One transition of the table: the step the model starts on, the setup done before the error is
// set, the operation under test, and the step expected afterwards. line feeds SCOPED_TRACE so that
// a failure names its row.
struct FlowRow {
    int line;
    Step from;
    std::function<void(OnboardingModel &)> prepare;
    std::function<void(OnboardingModel &)> trigger;
    Step to;
    /// The trigger clears the error (starting, going back); submits never touch it.
    bool clearsError;
    /// The guard refuses: nothing at all changes.
    bool refused = false;
};

// Setup for rows that need none.
void none(OnboardingModel &) { }

TEST(OnboardingFlow, EveryStepAndTrigger)
{
    // code, username and password build setup lambdas that type the given text into that field.
    const auto code = [](const char *text) {
        return [text](OnboardingModel &m) { m.setCode(QString::fromUtf8(text)); };
    };
    const auto username = [](const char *text) {
        return [text](OnboardingModel &m) { m.setUsername(QString::fromUtf8(text)); };
    };
    const auto password = [](const char *text) {
        return [text](OnboardingModel &m) { m.setPassword(QString::fromUtf8(text)); };
    };
    // Wraps a parameterless member function so that each operation can sit in a row as a trigger.
    const auto call
        = [](void (OnboardingModel::*op)()) { return [op](OnboardingModel &m) { (m.*op)(); }; };
    const auto startNewUser = call(&OnboardingModel::startNewUser);
    const auto startSignIn = call(&OnboardingModel::startSignIn);
    const auto back = call(&OnboardingModel::back);
    const auto submitCode = call(&OnboardingModel::submitCode);
    const auto skipCode = call(&OnboardingModel::skipCode);
    const auto submitUsername = call(&OnboardingModel::submitUsername);
    const auto submitPassword = call(&OnboardingModel::submitPassword);

    // A spaced lower-case code is accepted, while a seven-character code and ABCD-EFGI are
    // refused. bob passes, but bo and josé are refused. An eight-character password passes and a
    // seven-character one does not. back walks code to welcome, username to code and so on; on
    // welcome, photo and gate it stays put but still clears the error.
    const std::vector<FlowRow> rows = {
        { __LINE__, Step::welcome, none, startNewUser, Step::code, true },
        { __LINE__, Step::welcome, none, startSignIn, Step::signIn, true },
        { __LINE__, Step::code, code("abcd efgh"), submitCode, Step::username, false },
        { __LINE__, Step::code, code("ABCD-EFG"), submitCode, Step::code, false, true },
        { __LINE__, Step::code, code("ABCD-EFGI"), submitCode, Step::code, false, true },
        { __LINE__, Step::code, code("ABCD-EFGH"), skipCode, Step::username, false },
        { __LINE__, Step::username, username("bob"), submitUsername, Step::password, false },
        { __LINE__, Step::username, username("bo"), submitUsername, Step::username, false, true },
        { __LINE__, Step::username, username("josé"), submitUsername, Step::username, false, true },
        { __LINE__, Step::password, password("12345678"), submitPassword, Step::email, false },
        { __LINE__, Step::password, password("1234567"), submitPassword, Step::password, false,
            true },
        // The guards belong to the operations, not to the steps.
        { __LINE__, Step::gate, code("ABCD-EFGH"), submitCode, Step::username, false },
        { __LINE__, Step::code, none, back, Step::welcome, true },
        { __LINE__, Step::signIn, none, back, Step::welcome, true },
        { __LINE__, Step::username, none, back, Step::code, true },
        { __LINE__, Step::password, none, back, Step::username, true },
        { __LINE__, Step::email, none, back, Step::password, true },
        { __LINE__, Step::welcome, none, back, Step::welcome, true },
        { __LINE__, Step::photo, none, back, Step::photo, true },
        { __LINE__, Step::gate, none, back, Step::gate, true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "row at line " << row.line);
        // Each row gets a fresh fixture, so no row sees another row's fields or fake calls.
        ModelFixture f;
        auto &m = *f.model;
        m.setStep(row.from);
        row.prepare(m);
        // The error is set after prepare, so the test can see that a refused or plain submit
        // leaves it untouched.
        m.setError(earlierError);
        // A refused submit must not even write a normalised code back.
        const QString codeBefore = m.code();
        QSignalSpy changes(&m, &OnboardingModel::stepChanged);

        row.trigger(m);

        EXPECT_EQ(m.step(), row.to);
        // stepChanged fires exactly once for a real move and not at all when the step stays the
        // same.
        EXPECT_EQ(changes.count(), row.from == row.to ? 0 : 1);
        EXPECT_EQ(m.error(), row.clearsError ? std::nullopt : std::optional(earlierError));
        if (row.refused) {
            EXPECT_EQ(m.code(), codeBefore);
        }
        EXPECT_FALSE(m.busy());
        // None of these triggers may reach the account services.
        EXPECT_TRUE(f.fake.signUp.calls.empty());
        EXPECT_TRUE(f.fake.signIn.calls.empty());
    }
}

TEST(OnboardingFlow, CodeStepWritesTheNormalisedCodeOrNothing)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setStep(Step::code);
    m.setCode(QStringLiteral("abcd efgh"));
    // The typed code is stored normalised: upper case, with a dash between its two halves.
    m.submitCode();
    EXPECT_EQ(m.code(), QStringLiteral("ABCD-EFGH"));

    // Skipping empties the code, so no redemption follows sign-up.
    m.setStep(Step::code);
    m.skipCode();
    EXPECT_EQ(m.code(), QString());
}

TEST(OnboardingFlow, GoingBackKeepsWhatWasTyped)
{
    ModelFixture f;
    auto &m = *f.model;
    m.startNewUser();
    m.setCode(QStringLiteral("ABCD-EFGH"));
    m.back();
    // Going back from code and then starting sign-in keeps the code typed earlier.
    m.startSignIn();
    EXPECT_EQ(m.step(), Step::signIn);
    EXPECT_EQ(m.code(), QStringLiteral("ABCD-EFGH"));
}

/// A model on the e-mail step with everything typed.
struct SignUpFixture : ModelFixture {
    // The optional code goes to ModelFixture as the model's starting code, which sign-up later
    // redeems.
    explicit SignUpFixture(std::optional<QString> code = std::nullopt)
        : ModelFixture(std::move(code))
    {
        model->setStep(Step::email);
        model->setUsername(QStringLiteral("bob"));
        model->setPassword(QStringLiteral("secret123"));
        model->setEmail(QStringLiteral("bob@example.com"));
    }
};

TEST(OnboardingSignUp, CreatesTheAccountThenShowsThePhotoStep)
{
    SignUpFixture f;
    auto &m = *f.model;
    m.setError(earlierError);
    // Two busyChanged signals are expected: one on when the submit starts and one off when sign-up
    // resolves.
    QSignalSpy busy(&m, &OnboardingModel::busyChanged);

    m.submitEmail();
    // Busy is set and the error cleared synchronously, before the fake sign-up answers.
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.error(), std::nullopt);
    ASSERT_EQ(f.fake.signUp.calls.size(), 1u);
    // The username doubles as the display name.
    EXPECT_EQ(f.fake.signUp.calls[0],
        std::make_tuple(QStringLiteral("bob@example.com"), QStringLiteral("secret123"),
            QStringLiteral("bob"), QStringLiteral("bob")));

    // Another submit while the first runs is refused.
    m.submitEmail();
    EXPECT_EQ(f.fake.signUp.calls.size(), 1u);

    // Resolving the fake completes the operation; with no code, the model goes straight to photo.
    f.fake.signUp.resolve();
    EXPECT_EQ(m.step(), Step::photo);
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(busy.count(), 2);
    EXPECT_TRUE(f.fake.redeem.calls.empty()) << "no code, no redemption";
    EXPECT_EQ(m.error(), std::nullopt);
}

TEST(OnboardingSignUp, FailureShowsItsTextAndStaysOnTheStep)
{
    struct Case {
        std::exception_ptr failure;
        QString text;
    };
    // An AuthError's message is shown lower-cased. A network error shows its own userCopy. Any
    // other exception, even a non-std one such as an int, gets the generic text.
    const std::vector<Case> cases = {
        { std::make_exception_ptr(
              AuthError(422, QStringLiteral("SOME_CODE"), QStringLiteral("Name TAKEN"))),
            QStringLiteral("name taken") },
        { std::make_exception_ptr(AuthError::network()), AuthError::network().userCopy() },
        { std::make_exception_ptr(std::runtime_error("boom")),
            QStringLiteral("something went wrong. try again?") },
        { std::make_exception_ptr(42), QStringLiteral("something went wrong. try again?") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A code is set here to show that a failed sign-up never goes on to redeem it.
        SignUpFixture f(QStringLiteral("ABCD-EFGH"));
        auto &m = *f.model;
        m.submitEmail();
        f.fake.signUp.fail(c.failure);
        EXPECT_EQ(m.error(), c.text);
        EXPECT_EQ(m.step(), Step::email);
        EXPECT_FALSE(m.busy());
        EXPECT_TRUE(f.fake.redeem.calls.empty());
        // What was typed survives the failure, so the user can submit again.
        EXPECT_EQ(m.email(), QStringLiteral("bob@example.com"));
        EXPECT_EQ(m.password(), QStringLiteral("secret123"));
    }
}

TEST(OnboardingSignUp, RedemptionAfterSignUp)
{
    struct Case {
        const char *name;
        std::function<void(FakeServices &)> answer;
        std::optional<QString> error;
    };
    // Each case answers the redemption differently. The text left for the photo step follows the
    // refusal reason, while outright failures, network ones included, leave no text.
    const std::vector<Case> cases = {
        { "accepted",
            [](FakeServices &s) {
                s.redeem.resolve(RedeemResult { true, {}, {}, {} });
            },
            std::nullopt },
        // A refusal's text stays on the photo step that follows.
        { "refused",
            [](FakeServices &s) {
                s.redeem.resolve(RedeemResult { false, QStringLiteral("used"), {}, {} });
            },
            QStringLiteral("this invite was already used. ask them for a new one") },
        { "refused without reason",
            [](FakeServices &s) {
                s.redeem.resolve(RedeemResult { false, {}, {}, {} });
            },
            QStringLiteral("that code doesn't look right") },
        // A redemption that fails outright is silent, even an account error.
        { "failed", [](FakeServices &s) { s.redeem.fail(AuthError::network()); }, std::nullopt },
        { "failed otherwise", [](FakeServices &s) { s.redeem.fail(std::runtime_error("x")); },
            std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SignUpFixture f(QStringLiteral("ABCD-EFGH"));
        auto &m = *f.model;
        m.submitEmail();
        f.fake.signUp.resolve();
        ASSERT_EQ(f.fake.redeem.calls.size(), 1u);
        EXPECT_EQ(std::get<0>(f.fake.redeem.calls[0]), QStringLiteral("ABCD-EFGH"));
        EXPECT_EQ(m.step(), Step::email) << "the step changes only after the redemption";
        // Busy stays on across both calls, sign-up and redemption.
        EXPECT_TRUE(m.busy());
        c.answer(f.fake);
        // Whatever the answer, the model lands on photo and stops being busy.
        EXPECT_EQ(m.step(), Step::photo);
        EXPECT_EQ(m.error(), c.error);
        EXPECT_FALSE(m.busy());
    }
}

TEST(OnboardingSignUp, ReadsTheCodeOnlyAfterTheAccountExists)
{
    // A link opened while the e-mail step shows (before or during sign-up) replaces the code;
    // the new one is redeemed.
    SignUpFixture f(QStringLiteral("AAAA-AAAA"));
    auto &m = *f.model;
    // The code changes both before and after submit; the value held when sign-up resolves is the
    // one redeemed.
    m.setCode(QStringLiteral("BBBB-BBBB"));
    m.submitEmail();
    m.setCode(QStringLiteral("CCCC-CCCC"));
    // Unlike the code, the e-mail is taken at submit time, so this later change never reaches
    // sign-up.
    m.setEmail(QStringLiteral("other@example.com"));
    f.fake.signUp.resolve();
    ASSERT_EQ(f.fake.redeem.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.redeem.calls[0]), QStringLiteral("CCCC-CCCC"));
    EXPECT_EQ(std::get<0>(f.fake.signUp.calls[0]), QStringLiteral("bob@example.com"));
}

TEST(OnboardingSignUp, GuardsRefuseSilently)
{
    SignUpFixture f;
    auto &m = *f.model;
    // First an address the guard rejects, then a valid one while busy; neither submit reaches
    // sign-up or sets an error.
    m.setEmail(QStringLiteral("bob@example"));
    m.submitEmail();
    m.setEmail(QStringLiteral("bob@example.com"));
    m.setBusy(true);
    m.submitEmail();
    EXPECT_TRUE(f.fake.signUp.calls.empty());
    EXPECT_EQ(m.error(), std::nullopt);
}

// Puts the model on the sign-in form with a username and password typed. The capital in Bob shows
// that the name is sent unchanged.
struct SignInFixture : ModelFixture {
    explicit SignInFixture(std::optional<QString> code = std::nullopt)
        : ModelFixture(std::move(code))
    {
        model->startSignIn();
        model->setUsername(QStringLiteral("Bob"));
        model->setPassword(QStringLiteral("pw"));
    }
};

TEST(OnboardingSignIn, EndsOnboardingOrShowsTheGate)
{
    for (const bool friends : { true, false }) {
        SCOPED_TRACE(friends ? "with friends" : "without friends");
        SignInFixture f;
        auto &m = *f.model;
        // The fake's friends flag decides which branch follows a successful sign-in.
        f.fake.friends = friends;
        QSignalSpy steps(&m, &OnboardingModel::stepChanged);
        m.submitSignIn();
        ASSERT_EQ(f.fake.signIn.calls.size(), 1u);
        // The sign-in form's username goes out as typed, not cleaned.
        EXPECT_EQ(
            f.fake.signIn.calls[0], std::make_tuple(QStringLiteral("Bob"), QStringLiteral("pw")));
        f.fake.signIn.resolve();
        // With friends, done is reported and the step stays on signIn; without friends, the model
        // moves to the gate.
        EXPECT_EQ(f.fake.doneCount, friends ? 1 : 0);
        EXPECT_EQ(m.step(), friends ? Step::signIn : Step::gate);
        EXPECT_EQ(steps.count(), friends ? 0 : 1) << "a user with friends never sees the gate";
        EXPECT_FALSE(m.busy());
    }
}

TEST(OnboardingSignIn, GuardsRefuseSilently)
{
    struct Case {
        const char *username;
        const char *password;
        bool busy;
    };
    // An empty username, an empty password or a busy model each block the call.
    for (const auto &c :
        { Case { "", "pw", false }, Case { "bob", "", false }, Case { "bob", "pw", true } }) {
        SignInFixture f;
        auto &m = *f.model;
        m.setUsername(QString::fromUtf8(c.username));
        m.setPassword(QString::fromUtf8(c.password));
        m.setBusy(c.busy);
        m.submitSignIn();
        EXPECT_TRUE(f.fake.signIn.calls.empty());
    }
}

TEST(OnboardingSignIn, FailureStaysOnTheForm)
{
    SignInFixture f(QStringLiteral("ABCD-EFGH"));
    auto &m = *f.model;
    m.submitSignIn();
    f.fake.signIn.fail(AuthError(401, QStringLiteral("INVALID_USERNAME_OR_PASSWORD"),
        QStringLiteral("Invalid username or password")));
    EXPECT_EQ(m.step(), Step::signIn);
    // The expected text is built with an empty message, so for this code the shown text does not
    // depend on the server's message.
    EXPECT_EQ(m.error(),
        AuthError(401, QStringLiteral("INVALID_USERNAME_OR_PASSWORD"), QString()).userCopy());
    // A failed sign-in neither redeems the pending code nor reports done.
    EXPECT_TRUE(f.fake.redeem.calls.empty());
    EXPECT_EQ(f.fake.doneCount, 0);
}

TEST(OnboardingSignIn, RedeemsThePendingCodeAndKeepsARefusalOnTheGate)
{
    SignInFixture f(QStringLiteral("ABCD-EFGH"));
    auto &m = *f.model;
    m.submitSignIn();
    f.fake.signIn.resolve();
    ASSERT_EQ(f.fake.redeem.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.redeem.calls[0]), QStringLiteral("ABCD-EFGH"));
    // Without friends the model is on the gate, and the refusal's text stays there.
    f.fake.redeem.resolve(RedeemResult { false, QStringLiteral("expired"), {}, {} });
    EXPECT_EQ(m.step(), Step::gate);
    EXPECT_EQ(m.error(), QStringLiteral("this invite expired. ask them for a new one"));
}

TEST(OnboardingFinish, DoneThatReleasesTheModelAtOnceIsHarmless)
{
    // The application releases the window, and the model with it, inside `done`.
    SignInFixture f;
    f.fake.friends = true;
    // done destroys the model, so the model must not touch itself after calling done.
    f.fake.onDone = [&f] { f.model.reset(); };
    f.model->submitSignIn();
    f.fake.signIn.resolve();
    EXPECT_EQ(f.fake.doneCount, 1);
    EXPECT_EQ(f.model, nullptr);

    ModelFixture g;
    g.fake.friends = true;
    g.fake.onDone = [&g] { g.model.reset(); };
    g.model->setStep(Step::photo);
    // finish from the photo step also reports done once, even when done frees the model.
    g.model->finish();
    EXPECT_EQ(g.fake.doneCount, 1);
}

TEST(OnboardingFinish, AnOperationOutlivesItsModel)
{
    // The window goes while the account is being created: the rest still runs (the code is
    // redeemed) and nothing touches the released model.
    SignUpFixture f(QStringLiteral("ABCD-EFGH"));
    f.model->submitEmail();
    // The model is released while sign-up is pending, and the operation keeps running.
    f.model.reset();
    f.fake.signUp.resolve();
    ASSERT_EQ(f.fake.redeem.calls.size(), 1u);
    // A refusal would normally set error text, but here no model is left to receive it.
    f.fake.redeem.resolve(RedeemResult { false, QStringLiteral("used"), {}, {} });

    SignInFixture g;
    g.fake.friends = true;
    g.model->submitSignIn();
    g.model.reset();
    g.fake.signIn.resolve();
    // done is still reported after the model is gone.
    EXPECT_EQ(g.fake.doneCount, 1);
}

TEST(OnboardingRun, ClearsTheErrorAndReportsBusyAroundTheOperation)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setError(earlierError);
    Promise<void> gate;
    std::vector<bool> busyWhileRunning;
    // run calls the factory at once, and busy is already on inside it. The factory returns a task
    // that waits on gate's future.
    m.run([&m, &busyWhileRunning, future = gate.future()]() -> QCoro::Task<> {
        busyWhileRunning.push_back(m.busy());
        // The future is passed as a parameter to an immediately invoked coroutine, so it lives in
        // that coroutine's frame. It therefore does not depend on the outer lambda object
        // outliving the suspension.
        return [](Future<void> fut) -> QCoro::Task<> { co_await fut; }(future);
    });
    EXPECT_EQ(busyWhileRunning, std::vector<bool> { true });
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_TRUE(m.busy());
    // Rejecting the promise makes the awaited future throw; run shows the AuthError's userCopy and
    // ends busy.
    gate.reject(AuthError::noSession());
    EXPECT_EQ(m.error(), AuthError::noSession().userCopy());
    EXPECT_FALSE(m.busy());
}

TEST(OnboardingModelFields, NotifyOnlyOnChange)
{
    ModelFixture f;
    auto &m = *f.model;
    QSignalSpy code(&m, &OnboardingModel::codeChanged);
    QSignalSpy error(&m, &OnboardingModel::errorChanged);
    QSignalSpy photo(&m, &OnboardingModel::photoChanged);
    QSignalSpy busy(&m, &OnboardingModel::busyChanged);
    QSignalSpy waiting(&m, &OnboardingModel::waitingForChanged);

    m.setCode(QStringLiteral("X"));
    m.setCode(QStringLiteral("X"));
    m.setError(QStringLiteral("e"));
    m.setError(QStringLiteral("e"));
    m.setError(std::nullopt);
    m.setBusy(false);
    m.setWaitingFor(QStringLiteral("bob"));
    m.setWaitingFor(QStringLiteral("bob"));
    m.setPhoto(filled({ 8, 8 }, Qt::red));
    // An equal image (another object with the same pixels) is no change.
    m.setPhoto(filled({ 8, 8 }, Qt::red));
    m.setPhoto(filled({ 8, 8 }, Qt::blue));

    // Code changes once. The error changes twice, when set and when cleared. Busy never changes,
    // because setting the existing false is no change. waitingFor changes once. The photo changes
    // twice, red then blue.
    EXPECT_EQ(code.count(), 1);
    EXPECT_EQ(error.count(), 2);
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(waiting.count(), 1);
    EXPECT_EQ(photo.count(), 2);
}

TEST(OnboardingModelFields, StartFromTheirInitialValues)
{
    // A code given to the fixture becomes the model's starting code; every other field starts
    // empty, false or unset.
    ModelFixture f(QStringLiteral("ABCD-EFGH"));
    const auto &m = *f.model;
    EXPECT_EQ(m.step(), Step::welcome);
    EXPECT_EQ(m.code(), QStringLiteral("ABCD-EFGH"));
    EXPECT_EQ(m.username(), QString());
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(m.hint(), std::nullopt);
    EXPECT_TRUE(m.photo().isNull());
    EXPECT_FALSE(m.inviteCopied());
    EXPECT_FALSE(m.addByUsername());
    EXPECT_EQ(m.waitingFor(), std::nullopt);
    EXPECT_EQ(m.inviterHandle(), std::nullopt);
    // A fixture created without a code starts with an empty one.
    EXPECT_EQ(ModelFixture().model->code(), QString());
}

} // namespace
} // namespace zelko::test
