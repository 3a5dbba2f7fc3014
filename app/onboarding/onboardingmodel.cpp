/*
 * Runs onboarding as a step machine over welcome, code, username, password, email, photo and gate,
 * together with the fields those steps edit. The model is a thin QObject over a shared Core that
 * holds the state and services. Each setter goes through Core::assign, which stores a changed
 * value and emits the model's signal only while the model exists. Server work runs as QCoro tasks
 * through Core::run, which sets busy, clears the error, turns failures into error text and clears
 * busy again. Tasks hold the Core by shared pointer, so they can outlive the model. Dropped photos
 * decode on a one-thread pool and come back by queued call, and username lookups are debounced
 * through a cancellable LoopHandle.
 */
#include "app/onboarding/onboardingmodel.h"

#include "app/onboarding/onboardinglogging.h"
#include "app/onboarding/photoimage.h"

#include "BumpCore/autherror.h"
#include "BumpCore/invitecode.h"
#include "BumpCore/text.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>

namespace zelko {

namespace {

/// How long the username field must rest before its name is looked up.
constexpr Duration availabilityDebounce = seconds(0.35);
/// The photo side sent to the backend.
constexpr double photoSide = 256;

/// White space as the address rule means it: every character with Unicode's White_Space
/// property (tabs, line breaks, no-break and ideographic spaces, …).
bool isWhiteSpace(char16_t c)
{
    // Tests one UTF-16 unit; every listed value lies in the Basic Multilingual Plane, so no
    // surrogate pair has to be joined.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool isUsernameSymbol(QChar c)
{
    const char16_t u = c.unicode();
    // Only lowercase ASCII letters, digits, "_" and "."; cleanedUsername keeps any letter, so a
    // name with "é" survives cleaning but fails usernameValid.
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.';
}

} // namespace

// Shown for any failure other than AuthError, which brings its own text.
const QString OnboardingModel::genericFailureText
    = QStringLiteral("something went wrong. try again?");

/// The model's state and services. Operations hold it strongly while they run, so that one
/// still under way when the model goes finishes on it; `owner` is then null and nothing is
/// notified.
struct OnboardingModel::Core {
    // The scheduler is held by reference, so it must outlive the core and any check still sleeping
    // on it.
    Core(OnboardingServices s, Scheduler &sch, OnboardingDesktop d)
        : services(std::move(s)), scheduler(sch), desktop(std::move(d))
    {
    }

    // Null once the model is destroyed; the model's destructor also clears it explicitly.
    QPointer<OnboardingModel> owner;
    const OnboardingServices services;
    Scheduler &scheduler;
    const OnboardingDesktop desktop;

    Step step = Step::welcome;
    QString code;
    QString username;
    QString password;
    QString email;
    // Guards submitEmail, submitSignIn, copyInviteLink, addFriend and confirmPhoto against
    // starting a second operation.
    bool busy = false;
    std::optional<QString> error;
    std::optional<QString> hint;
    QImage photo;
    bool inviteCopied = false;
    bool addByUsername = false;
    QString requestTo;
    std::optional<QString> waitingFor;
    std::optional<QString> inviterHandle;

    /// The pending username check.
    std::shared_ptr<LoopHandle> availabilityTask;
    /// Decodes dropped photos, one at a time, in the order of the drops.
    QThreadPool decoder;

    // Equal values change nothing and emit nothing: for example, setBusy(false) while busy is
    // already false emits no busyChanged. A changed value emits only while owner is alive.
    template<typename T, typename V>
    void assign(T Core::*field, V &&value, void (OnboardingModel::*changed)())
    {
        if (this->*field == value)
            return;
        this->*field = std::forward<V>(value);
        if (owner)
            Q_EMIT(owner.data()->*changed)();
    }

    void setStep(Step v)
    {
        // Only real transitions are logged.
        if (v != step)
            qCDebug(lcOnboarding) << "step" << v;
        assign(&Core::step, v, &OnboardingModel::stepChanged);
    }
    void setCode(const QString &v) { assign(&Core::code, v, &OnboardingModel::codeChanged); }
    void setUsername(const QString &v)
    {
        assign(&Core::username, v, &OnboardingModel::usernameChanged);
    }
    void setBusy(bool v) { assign(&Core::busy, v, &OnboardingModel::busyChanged); }
    void setError(const std::optional<QString> &v)
    {
        assign(&Core::error, v, &OnboardingModel::errorChanged);
    }
    void setHint(const std::optional<QString> &v)
    {
        assign(&Core::hint, v, &OnboardingModel::hintChanged);
    }
    void setPhoto(const QImage &v) { assign(&Core::photo, v, &OnboardingModel::photoChanged); }
    void setInviteCopied(bool v)
    {
        assign(&Core::inviteCopied, v, &OnboardingModel::inviteCopiedChanged);
    }
    void setWaitingFor(const std::optional<QString> &v)
    {
        assign(&Core::waitingFor, v, &OnboardingModel::waitingForChanged);
    }

    // Every operation below takes the core by value: it may end onboarding (`done`), which
    // can release the model, and with it the model's own reference, before it returns.

    static void run(std::shared_ptr<Core> core, std::function<QCoro::Task<>()> op)
    {
        core->setBusy(true);
        core->setError(std::nullopt);
        runTask(std::move(core), std::move(op));
    }

    static QCoro::Task<> runTask(std::shared_ptr<Core> core, std::function<QCoro::Task<>()> op)
    {
        try {
            // The error stays cleared by run on success. Both catch blocks fall through, so busy
            // is cleared on every path.
            co_await op();
        } catch (const AuthError &e) {
            qCInfo(lcOnboarding) << "operation refused, status" << e.status;
            core->setError(e.userCopy());
        } catch (...) {
            // Other errors' texts may quote what a server answered: log that it failed only.
            qCInfo(lcOnboarding) << "operation failed";
            core->setError(genericFailureText);
        }
        core->setBusy(false);
    }

    static void finish(const std::shared_ptr<Core> &core)
    {
        // An unset hasFriends counts as no friends and leads to the gate. With friends but no
        // done, nothing changes.
        if (core->services.hasFriends && core->services.hasFriends()) {
            if (core->services.done)
                core->services.done();
            return;
        }
        core->setStep(Step::gate);
    }

    static QCoro::Task<> redeem(std::shared_ptr<Core> core)
    {
        // Copied before the await, so the request uses the code as it was when redemption began.
        const QString code = core->code;
        try {
            const RedeemResult result = co_await core->services.redeem(code);
            // A refusal sets the error without throwing, so createAccount still moves to the photo
            // step and the error shows there.
            if (!result.ok)
                core->setError(RedeemResult::failureCopy(result.reason, core->inviterHandle));
        } catch (...) {
            // A redemption that fails outright is dropped: the account exists either way.
            qCInfo(lcOnboarding) << "invitation redemption failed";
        }
    }

    static QCoro::Task<> createAccount(std::shared_ptr<Core> core)
    {
        // The fields are copied before awaiting, so edits made during sign-up do not change what
        // is sent.
        const QString email = core->email;
        const QString password = core->password;
        const QString username = core->username;
        co_await core->services.signUp(email, password, username, username);
        // The code is read only now: a link opened during sign-up replaces it.
        if (!core->code.isEmpty())
            co_await redeem(core);
        // Reached only if signUp did not throw; a throw leaves the step on email, with runTask's
        // error text.
        core->setStep(Step::photo);
    }

    static QCoro::Task<> performSignIn(std::shared_ptr<Core> core)
    {
        const QString username = core->username;
        const QString password = core->password;
        co_await core->services.signIn(username, password);
        if (!core->code.isEmpty())
            co_await redeem(core);
        // Reached only after a successful sign-in; finish then chooses between done and the gate.
        finish(core);
    }

    static QCoro::Task<> copyInviteLink(std::shared_ptr<Core> core)
    {
        const QUrl link = co_await core->services.createInviteLink();
        if (core->desktop.putOnClipboard)
            core->desktop.putOnClipboard(link.toString(QUrl::FullyEncoded));
        // Set even when no clipboard function was provided.
        core->setInviteCopied(true);
    }

    static QCoro::Task<> requestFriend(std::shared_ptr<Core> core, QString handle)
    {
        const std::optional<QString> refusal = co_await core->services.requestFriend(handle);
        // An empty optional means the request was accepted. "not_found" and "self" get their own
        // texts, and any other refusal reads as already friends.
        if (!refusal)
            core->setWaitingFor(handle);
        else if (*refusal == u"not_found")
            core->setError(QStringLiteral("no one called @") + handle + QStringLiteral(" yet"));
        else if (*refusal == u"self")
            core->setError(QStringLiteral("that's you \U0001F605"));
        else
            core->setError(QStringLiteral("already friends"));
    }

    static QCoro::Task<> uploadPhoto(std::shared_ptr<Core> core, QImage image)
    {
        const std::optional<QByteArray> jpeg = squareJPEG(image, photoSide);
        // An image that cannot be prepared skips the upload but still finishes, so a bad photo
        // never holds up onboarding.
        if (!jpeg) {
            qCInfo(lcOnboarding) << "photo could not be prepared; skipped";
            finish(core);
            co_return;
        }
        co_await core->services.uploadPhoto(*jpeg);
        // A failed upload throws before this line, leaving the step on photo with an error.
        finish(core);
    }

    // The core is held weakly so that a sleeping check keeps nothing alive. The LoopHandle is
    // shared with the core so that setUsername can cancel it.
    static QCoro::Task<> checkAvailability(
        std::weak_ptr<Core> weak, std::shared_ptr<LoopHandle> task, QString name)
    {
        // Each new setUsername cancels the previous handle, so only a name left unchanged for 0.35
        // s is ever looked up.
        co_await task->sleep(availabilityDebounce);
        if (task->isCancelled())
            co_return;
        auto core = weak.lock();
        if (!core || !core->owner)
            co_return;
        UsernameAvailability answer;
        try {
            answer = co_await core->services.usernameAvailable(name);
        } catch (...) {
            // A failed lookup leaves no hint and sets no error.
            qCInfo(lcOnboarding) << "username check failed";
            co_return;
        }
        // Not cancelled again on purpose: an answer still fits whenever the field shows its
        // name again.
        if (core->username == name)
            core->setHint(availabilityHint(name, answer.available));
    }
};

OnboardingModel::OnboardingModel(OnboardingServices services, std::optional<QString> code,
    Scheduler &scheduler, OnboardingDesktop desktop, QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(std::move(services), scheduler, std::move(desktop)))
{
    // Set before anything can emit, so signals from the core reach this model.
    m_core->owner = this;
    // With one thread, drops decode in order and the last one's photo is delivered last.
    m_core->decoder.setMaxThreadCount(1);
    // Stored as given; it is normalized only by submitCode.
    if (code)
        m_core->code = *code;
}

OnboardingModel::~OnboardingModel()
{
    // A decode still running posts its result to this object: let it end first, so that it
    // never posts to a destroyed one. Queued decodes are dropped.
    m_core->decoder.clear();
    // clear drops the queued decodes, and waitForDone blocks until the running one ends.
    m_core->decoder.waitForDone();
    // From here on, assign emits nothing, so tasks still running finish silently on the core.
    m_core->owner = nullptr;
    // A pending username check would only find the model gone: end it now rather than when
    // its timer runs out.
    if (m_core->availabilityTask)
        m_core->availabilityTask->cancel();
}

// --- fields ------------------------------------------------------------------------------

OnboardingModel::Step OnboardingModel::step() const
{
    return m_core->step;
}

void OnboardingModel::setStep(Step step)
{
    m_core->setStep(step);
}

QString OnboardingModel::code() const
{
    return m_core->code;
}

void OnboardingModel::setCode(const QString &code)
{
    m_core->setCode(code);
}

QString OnboardingModel::username() const
{
    return m_core->username;
}

void OnboardingModel::setUsername(const QString &username)
{
    m_core->setUsername(username);
}

QString OnboardingModel::password() const
{
    return m_core->password;
}

void OnboardingModel::setPassword(const QString &password)
{
    // Password and email have no Core setter of their own and go through assign directly.
    m_core->assign(&Core::password, password, &OnboardingModel::passwordChanged);
}

QString OnboardingModel::email() const
{
    return m_core->email;
}

void OnboardingModel::setEmail(const QString &email)
{
    m_core->assign(&Core::email, email, &OnboardingModel::emailChanged);
}

bool OnboardingModel::busy() const
{
    return m_core->busy;
}

void OnboardingModel::setBusy(bool busy)
{
    m_core->setBusy(busy);
}

std::optional<QString> OnboardingModel::error() const
{
    return m_core->error;
}

void OnboardingModel::setError(const std::optional<QString> &error)
{
    m_core->setError(error);
}

std::optional<QString> OnboardingModel::hint() const
{
    return m_core->hint;
}

void OnboardingModel::setHint(const std::optional<QString> &hint)
{
    m_core->setHint(hint);
}

QImage OnboardingModel::photo() const
{
    return m_core->photo;
}

void OnboardingModel::setPhoto(const QImage &photo)
{
    m_core->setPhoto(photo);
}

bool OnboardingModel::inviteCopied() const
{
    return m_core->inviteCopied;
}

void OnboardingModel::setInviteCopied(bool copied)
{
    m_core->setInviteCopied(copied);
}

bool OnboardingModel::addByUsername() const
{
    return m_core->addByUsername;
}

void OnboardingModel::setAddByUsername(bool shown)
{
    m_core->assign(&Core::addByUsername, shown, &OnboardingModel::addByUsernameChanged);
}

QString OnboardingModel::requestTo() const
{
    return m_core->requestTo;
}

void OnboardingModel::setRequestTo(const QString &text)
{
    m_core->assign(&Core::requestTo, text, &OnboardingModel::requestToChanged);
}

std::optional<QString> OnboardingModel::waitingFor() const
{
    return m_core->waitingFor;
}

void OnboardingModel::setWaitingFor(const std::optional<QString> &username)
{
    m_core->setWaitingFor(username);
}

std::optional<QString> OnboardingModel::inviterHandle() const
{
    return m_core->inviterHandle;
}

void OnboardingModel::setInviterHandle(const std::optional<QString> &handle)
{
    m_core->assign(&Core::inviterHandle, handle, &OnboardingModel::inviterHandleChanged);
}

const OnboardingServices &OnboardingModel::services() const
{
    return m_core->services;
}

// --- the flow ----------------------------------------------------------------------------

void OnboardingModel::startNewUser()
{
    m_core->setStep(Step::code);
    // Starting either path clears an error left from before.
    m_core->setError(std::nullopt);
}

void OnboardingModel::startSignIn()
{
    m_core->setStep(Step::signIn);
    m_core->setError(std::nullopt);
}

void OnboardingModel::back()
{
    // The error is cleared on every back, even at welcome, photo and gate, where the step stays.
    m_core->setError(std::nullopt);
    switch (m_core->step) {
    case Step::code:
    case Step::signIn:
        m_core->setStep(Step::welcome);
        break;
    case Step::username:
        m_core->setStep(Step::code);
        break;
    case Step::password:
        m_core->setStep(Step::username);
        break;
    case Step::email:
        m_core->setStep(Step::password);
        break;
    case Step::welcome:
    case Step::photo:
    case Step::gate:
        break;
    }
}

void OnboardingModel::submitCode()
{
    const std::optional<QString> normalized = InviteCode::normalize(m_core->code);
    // An unaccepted code changes nothing and sets no error.
    if (!normalized)
        return;
    // The normalized form is stored, so that redemption later sends it.
    m_core->setCode(*normalized);
    m_core->setStep(Step::username);
}

void OnboardingModel::skipCode()
{
    // An empty code makes createAccount and performSignIn skip redemption.
    m_core->setCode(QString());
    m_core->setStep(Step::username);
}

void OnboardingModel::submitUsername()
{
    // An invalid name stays on this step without an error.
    if (usernameValid(m_core->username))
        m_core->setStep(Step::password);
}

void OnboardingModel::submitPassword()
{
    if (passwordLongEnough(m_core->password))
        m_core->setStep(Step::email);
}

void OnboardingModel::submitEmail()
{
    if (!emailPlausible(m_core->email) || m_core->busy)
        return;
    auto core = m_core;
    Core::run(core, [core] { return Core::createAccount(core); });
}

void OnboardingModel::submitSignIn()
{
    // Sign-in asks only for non-empty fields; it does not apply usernameValid.
    if (m_core->username.isEmpty() || m_core->password.isEmpty() || m_core->busy)
        return;
    auto core = m_core;
    Core::run(core, [core] { return Core::performSignIn(core); });
}

void OnboardingModel::finish()
{
    // Held here: `done` may release this model, and with it `m_core`, while it runs.
    auto core = m_core;
    // Core::finish takes the held copy, so the core survives even if done releases this model.
    Core::finish(core);
}

void OnboardingModel::run(std::function<QCoro::Task<>()> op)
{
    Core::run(m_core, std::move(op));
}

// --- the username step -------------------------------------------------------------------

void OnboardingModel::setUsername()
{
    auto core = m_core;
    // For example, "Ann.B" becomes "ann.b" and a check is scheduled, while "ab" clears the hint
    // and schedules nothing.
    const QString cleaned = cleanedUsername(core->username);
    core->setUsername(cleaned);
    core->setHint(std::nullopt);
    if (core->availabilityTask)
        core->availabilityTask->cancel();
    if (!usernameValid(cleaned))
        return;
    // A fresh handle for each check, so cancelling one never affects the next.
    auto task = std::make_shared<LoopHandle>(core->scheduler);
    core->availabilityTask = task;
    Core::checkAvailability(core, std::move(task), cleaned);
}

// --- the code step -----------------------------------------------------------------------

void OnboardingModel::typeCode(const QString &text)
{
    // Only uppercased while typing; normalizing waits for submitCode.
    m_core->setCode(text::upper(text));
}

// --- the gate ----------------------------------------------------------------------------

void OnboardingModel::copyInviteLink()
{
    if (m_core->busy)
        return;
    auto core = m_core;
    Core::run(core, [core] { return Core::copyInviteLink(core); });
}

void OnboardingModel::addFriend()
{
    // For example, " @Ann " gives "ann"; a text of only spaces and "@" gives an empty handle and
    // does nothing.
    const QString handle = friendHandle(m_core->requestTo);
    if (handle.isEmpty() || m_core->busy)
        return;
    auto core = m_core;
    Core::run(core, [core, handle] { return Core::requestFriend(core, handle); });
}

// --- the photo step ----------------------------------------------------------------------

void OnboardingModel::choosePhoto()
{
    // Held because the modal chooser may let the model be destroyed; the photo then lands in the
    // core with no signal.
    auto core = m_core;
    if (!core->desktop.chooseImageFile)
        return;
    // The chooser runs modally, so the model may be gone when it returns.
    const std::optional<QString> path = core->desktop.chooseImageFile();
    if (!path)
        return;
    // Decoded on the calling thread, unlike dropped items, which go to the decoder pool.
    const QImage image = PhotoImage::fromFile(*path);
    if (image.isNull()) {
        qCInfo(lcOnboarding) << "chosen file holds no usable image";
        return;
    }
    core->setPhoto(image);
}

bool OnboardingModel::dropPhoto(const std::vector<DroppedItem> &items)
{
    // Returns whether a decode was queued, not whether it yields an image; only the first item is
    // used.
    if (items.empty())
        return false;
    const DroppedItem &item = items.front();
    QPointer<OnboardingModel> self(this);
    m_core->decoder.start([item, self] {
        QImage image;
        // Raw image data wins over the URL, and a non-local URL yields nothing.
        if (!item.imageData.isEmpty())
            image = PhotoImage::fromData(item.imageData);
        else if (item.url.isLocalFile())
            image = PhotoImage::fromFile(item.url.toLocalFile());
        if (image.isNull()) {
            qCInfo(lcOnboarding) << "dropped item holds no usable image";
            return;
        }
        // The model waits for this job before it is destroyed, so it is alive here; the
        // queued call is dropped if it goes before the call is delivered.
        QMetaObject::invokeMethod(
            self.data(),
            [self, image] {
                // Checked again on delivery, because the model may go between posting and
                // delivery.
                if (self)
                    self->setPhoto(image);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void OnboardingModel::confirmPhoto()
{
    auto core = m_core;
    // Without a photo, or while busy, the flow finishes at once with no upload.
    if (core->photo.isNull() || core->busy) {
        Core::finish(core);
        return;
    }
    const QImage image = core->photo;
    Core::run(core, [core, image] { return Core::uploadPhoto(core, image); });
}

std::vector<DroppedItem> OnboardingModel::droppedItems(const QMimeData &data)
{
    // Order of preference: URLs, then the first "image/" format's raw bytes, then a decoded image
    // encoded again as PNG.
    std::vector<DroppedItem> items;
    for (const QUrl &url : data.urls())
        items.push_back({ QByteArray(), url });
    if (!items.empty())
        return items;
    for (const QString &format : data.formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            items.push_back({ data.data(format), QUrl() });
            return items;
        }
    }
    if (data.hasImage()) {
        // An image handed over inside this process comes decoded; carry it as PNG like the
        // rest, so that every item takes the same bounded way in.
        const QImage image = qvariant_cast<QImage>(data.imageData());
        QByteArray png;
        QBuffer buffer(&png);
        // A null image or a failed encode adds no item, so dropPhoto then returns false.
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly)
            && QImageWriter(&buffer, "png").write(image))
            items.push_back({ png, QUrl() });
    }
    return items;
}

// --- validation --------------------------------------------------------------------------

bool OnboardingModel::codeAccepted(const QString &code)
{
    return InviteCode::normalize(code).has_value();
}

bool OnboardingModel::usernameValid(const QString &username)
{
    // Counts UTF-16 units, which for the allowed ASCII set equals the number of characters: 3 to
    // 20.
    if (username.size() < 3 || username.size() > 20)
        return false;
    return std::all_of(username.begin(), username.end(), isUsernameSymbol);
}

bool OnboardingModel::passwordLongEnough(const QString &password)
{
    // Counts the pieces text::characters returns, not UTF-16 units.
    return text::characters(password).size() >= 8;
}

bool OnboardingModel::emailPlausible(const QString &email)
{
    // Whole-text match of ^[^@\s]+@[^@\s]+\.[^@\s]+$: exactly one "@", no white space at
    // all (a trailing line break included), and a "." with something on both sides after it.
    for (const QChar c : email) {
        if (isWhiteSpace(c.unicode()))
            return false;
    }
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Rejects a missing "@" (index -1) and a leading one (index 0); the second search rejects any
    // second "@".
    if (at <= 0 || email.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    const QStringView domain = QStringView(email).mid(at + 1);
    for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
        if (domain[i] == u'.')
            return true;
    }
    return false;
}

QString OnboardingModel::cleanedUsername(const QString &text)
{
    QString kept;
    for (const QString &character : text::characters(text::lower(text))) {
        // A character is judged by its first scalar, as a letter with combining marks is a
        // letter.
        const char32_t first = character.toUcs4().value(0);
        // Everything else is dropped: for example, "Ann B!" becomes "annb".
        if (first == U'_' || first == U'.' || QChar::isLetter(first) || QChar::isNumber(first))
            kept += character;
    }
    return kept;
}

QString OnboardingModel::friendHandle(const QString &text)
{
    const QString lowered = text::lower(text);
    // Only "@" and plain spaces are trimmed, and only at the ends; the inner characters stay.
    const auto trimmed = [](QChar c) { return c == u'@' || c == u' '; };
    qsizetype begin = 0;
    qsizetype end = lowered.size();
    while (begin < end && trimmed(lowered[begin]))
        ++begin;
    while (end > begin && trimmed(lowered[end - 1]))
        --end;
    return lowered.mid(begin, end - begin);
}

QString OnboardingModel::availabilityHint(const QString &username, bool available)
{
    if (available)
        return QLatin1Char('@') + username + QStringLiteral(" is yours \u2713");
    return QStringLiteral("that @username is taken");
}

} // namespace zelko
