#pragma once

#include "app/onboarding/onboardingdesktop.h"
#include "app/onboarding/onboardingservices.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace zelko {

class Scheduler;

/// One item of a drop on the photo circle: either image data or a file address.
struct DroppedItem {
    /// Encoded image bytes (PNG, JPEG, …) carried by the drop itself; empty when none.
    QByteArray imageData;
    /// A file address carried by the drop; only local files are read.
    QUrl url;
};

/// The state behind the onboarding screens and every action they take: what the user typed,
/// the step shown, whether an operation runs, and the texts under the controls. It reaches the
/// backend and the rest of the application only through its `OnboardingServices`.
///
/// Every field notifies its changed signal only when a write changes its value. All members are
/// for the main thread. An operation still running when the model is destroyed goes on to its
/// end on the model's state, which it keeps alive; it then changes nothing that is shown.
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> hint READ hint WRITE setHint NOTIFY hintChanged)
    Q_PROPERTY(QImage photo READ photo WRITE setPhoto NOTIFY photoChanged)
    Q_PROPERTY(bool inviteCopied READ inviteCopied WRITE setInviteCopied NOTIFY inviteCopiedChanged)
    Q_PROPERTY(
        bool addByUsername READ addByUsername WRITE setAddByUsername NOTIFY addByUsernameChanged)
    Q_PROPERTY(QString requestTo READ requestTo WRITE setRequestTo NOTIFY requestToChanged)
    Q_PROPERTY(std::optional<QString> waitingFor READ waitingFor WRITE setWaitingFor NOTIFY
            waitingForChanged)
    Q_PROPERTY(std::optional<QString> inviterHandle READ inviterHandle WRITE setInviterHandle NOTIFY
            inviterHandleChanged)

public:
    /// The screens, in the order of the flow.
    enum class Step { welcome, code, username, password, email, photo, signIn, gate };
    Q_ENUM(Step)

    /// The generic text shown for a failure that is not an `AuthError`.
    static const QString genericFailureText;

    /// `code` is the pending invitation code, if any (already in its written form); it is
    /// taken unchanged. `scheduler` times the username check and must outlive the model.
    OnboardingModel(OnboardingServices services, std::optional<QString> code, Scheduler &scheduler,
        OnboardingDesktop desktop, QObject *parent = nullptr);
    ~OnboardingModel() override;

    // --- fields -------------------------------------------------------------------------

    /// The screen shown.
    Step step() const;
    void setStep(Step step);
    /// The invitation code to redeem after sign-up or sign-in; empty means none.
    QString code() const;
    void setCode(const QString &code);
    /// The username: kept cleaned by the username step, written as typed by the sign-in form.
    QString username() const;
    void setUsername(const QString &username);
    QString password() const;
    void setPassword(const QString &password);
    QString email() const;
    void setEmail(const QString &email);
    /// An operation started by `run` is under way.
    bool busy() const;
    void setBusy(bool busy);
    /// The text shown under the current screen's controls.
    std::optional<QString> error() const;
    void setError(const std::optional<QString> &error);
    /// The availability line under the username field.
    std::optional<QString> hint() const;
    void setHint(const std::optional<QString> &hint);
    /// The chosen photo; a null image means none.
    QImage photo() const;
    void setPhoto(const QImage &photo);
    /// An invitation link has been put on the clipboard (only ever becomes true).
    bool inviteCopied() const;
    void setInviteCopied(bool copied);
    /// The gate shows its add-by-username row (only ever becomes true).
    bool addByUsername() const;
    void setAddByUsername(bool shown);
    /// The text of the gate's username field; the model never clears it.
    QString requestTo() const;
    void setRequestTo(const QString &text);
    /// The username a friend request went to (only ever set once).
    std::optional<QString> waitingFor() const;
    void setWaitingFor(const std::optional<QString> &username);
    /// The inviter named in a refused invitation's text; nothing sets it, so it stays none.
    std::optional<QString> inviterHandle() const;
    void setInviterHandle(const std::optional<QString> &handle);

    /// The services handed in, constant for the model's life.
    const OnboardingServices &services() const;

    // --- the flow ----------------------------------------------------------------------

    /// welcome → code, clearing the error.
    void startNewUser();
    /// welcome → signIn, clearing the error.
    void startSignIn();
    /// One step back (code and signIn → welcome, username → code, password → username,
    /// email → password); on every other step only clears the error. Keeps what was typed.
    void back();
    /// When the code is accepted: replaces it by its written form, then → username.
    void submitCode();
    /// The code step's "skip": empties the code (no redemption follows), then → username.
    void skipCode();
    /// When the username is valid: → password (whatever the availability line says).
    void submitUsername();
    /// When the password is long enough: → email.
    void submitPassword();
    /// When the e-mail is plausible and nothing runs: creates the account, redeems the code if
    /// there is one (a refusal leaves its text in `error`), then → photo.
    void submitEmail();
    /// When username and password are non-empty and nothing runs: signs in, redeems the code
    /// if there is one, then `finish`.
    void submitSignIn();
    /// Ends onboarding through `services().done()` when the user has a friend, else → gate.
    /// `done` may release the model: the caller must not touch the model afterwards.
    void finish();

    /// Runs `op` as the one operation under way: `busy` true and `error` cleared, then, when
    /// `op` throws, `error` = the `AuthError`'s `userCopy()` or `genericFailureText`; `busy`
    /// false at the end either way. The task is not kept and never cancelled. Callers test
    /// `busy` first; `run` itself does not.
    void run(std::function<QCoro::Task<>()> op);

    // --- the username step -------------------------------------------------------------

    /// What the username field calls after every change of its text (after writing the text
    /// with `setUsername(text)`): cleans the username, clears `hint`, cancels the pending check
    /// and, when the cleaned name is valid, checks its availability 0.35 s later.
    void setUsername();

    // --- the code step -----------------------------------------------------------------

    /// What the code field calls on every change of its text: stores it upper-cased.
    void typeCode(const QString &text);

    // --- the gate ------------------------------------------------------------------------

    /// The gate's invitation button: unless busy, creates a new invitation and puts its link on
    /// the clipboard, then `inviteCopied` = true. A failure leaves the clipboard alone.
    void copyInviteLink();
    /// The gate's add row (Enter or the arrow): sends a friend request to the handle typed in
    /// `requestTo` (see `friendHandle`); nothing when it is empty or an operation runs.
    void addFriend();

    // --- the photo step ----------------------------------------------------------------

    /// Lets the user pick an image file; a readable image becomes `photo`, anything else
    /// changes nothing.
    void choosePhoto();
    /// Takes a drop on the photo circle. Only the first item is used; its image is decoded off
    /// the main thread and becomes `photo` when it is one. True when there was any item (the
    /// drop is then accepted even if it turns out to hold no image).
    bool dropPhoto(const std::vector<DroppedItem> &items);
    /// "looks good": without a photo, or while busy, `finish`; otherwise prepares the photo,
    /// uploads it and then `finish` (a photo that cannot be prepared is skipped silently; a
    /// failed upload stays on the step with its text).
    void confirmPhoto();

    /// The items of a drop, in order: each file address, or else the drop's image data.
    static std::vector<DroppedItem> droppedItems(const QMimeData &data);

    // --- validation ----------------------------------------------------------------------

    /// The invitation code is one that `InviteCode::normalize` accepts.
    static bool codeAccepted(const QString &code);
    /// 3 to 20 characters, each a to z, 0 to 9, "_" or ".".
    static bool usernameValid(const QString &username);
    /// 8 or more characters as the user sees them (an emoji counts as one).
    static bool passwordLongEnough(const QString &password);
    /// One "@", no white space anywhere, something before the "@", and after it something, a
    /// ".", and something.
    static bool emailPlausible(const QString &email);
    /// The username as the username field keeps it: lower-cased, keeping only letters of any
    /// script, numbers of any kind, "_" and ".".
    static QString cleanedUsername(const QString &text);
    /// The handle a friend request goes to: lower-cased, "@" and spaces trimmed from both ends.
    static QString friendHandle(const QString &text);
    /// The availability line for an answer about `username`.
    static QString availabilityHint(const QString &username, bool available);

Q_SIGNALS:
    void stepChanged();
    void codeChanged();
    void usernameChanged();
    void passwordChanged();
    void emailChanged();
    void busyChanged();
    void errorChanged();
    void hintChanged();
    void photoChanged();
    void inviteCopiedChanged();
    void addByUsernameChanged();
    void requestToChanged();
    void waitingForChanged();
    void inviterHandleChanged();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace zelko
