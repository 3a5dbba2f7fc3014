/*
 * Builds the widget tree for one onboarding step and keeps it in step with an OnboardingModel. The
 * constructor picks one build function by step. Each build function creates its widgets, connects
 * user input to model setters and submit actions, and registers refresh lambdas through bind,
 * which connects them to the model's change signals. The refreshes are collected during building,
 * and each runs once after construction so that every widget starts out showing the model's
 * current values. Six steps share stepLayout's column of title, fields, actions and error capsule;
 * welcome and gate lay themselves out.
 */
#include "app/onboarding/stepscreen.h"

#include "BumpUI/tokens.h"
#include "app/onboarding/errorcapsule.h"
#include "app/onboarding/onboardingfield.h"
#include "app/onboarding/onboardingstyle.h"
#include "app/onboarding/photocircle.h"
#include "app/onboarding/primarybutton.h"
#include "app/onboarding/symbolbutton.h"
#include "app/onboarding/textbutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelko {

namespace M = OnboardingStyle::Metrics;
using Step = OnboardingModel::Step;

namespace {

/// A column of `spacing`, centred, holding `widgets`; labels and buttons fill its width and
/// centre their own content, text buttons and capsules keep their size in the middle.
QVBoxLayout *column(int spacing)
{
    // The margins are zeroed so that only the spacing given by the caller separates items.
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void add(QVBoxLayout *layout, QWidget *widget)
{
    // These three widget types are centred at their own size. Every other widget gets the default
    // alignment and so stretches to the column's width.
    const bool keepsItsSize = qobject_cast<TextButton *>(widget)
        || qobject_cast<ErrorCapsule *>(widget) || qobject_cast<PhotoCircle *>(widget);
    layout->addWidget(widget, 0, keepsItsSize ? Qt::AlignHCenter : Qt::Alignment());
}

/// A text in white at `opacity`, lines centred, wrapping within the column.
QLabel *label(const QString &text, const QFont &font, double opacity = 1)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // Plain text means any markup in the string shows literally.
    label->setTextFormat(Qt::PlainText);
    QPalette colours = label->palette();
    // The colour is set through the palette's WindowText role, with the opacity applied to white.
    colours.setColor(QPalette::WindowText, OnboardingStyle::withOpacity(Qt::white, opacity));
    label->setPalette(colours);
    return label;
}

/// A plain widget on a capsule of one colour.
class CapsuleBacking : public QWidget {
public:
    explicit CapsuleBacking(QColor colour) : m_colour(colour) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        // Half the shorter side makes the ends fully round, as in PrimaryButton.
        const double radius = std::min(box.width(), box.height()) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawRoundedRect(box, radius, radius);
    }

private:
    QColor m_colour;
};

// The new widget takes ownership of the layout.
QWidget *holder(QLayout *layout)
{
    auto *widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

} // namespace

// Each signal in the pack gets its own connection to the same refresh. The screen is the context
// object, so the connections end when the screen is destroyed.
template<typename... Signals>
void StepScreen::bind(const std::function<void()> &refresh, Signals... signals)
{
    // The first refresh waits until the screen is built: showing a widget before it has its
    // parent would open it as a window of its own.
    m_refreshers.push_back(refresh);
    (connect(&m_model, signals, this, refresh), ...);
}

StepScreen::StepScreen(OnboardingModel &model, Step step, QWidget *parent)
    : QWidget(parent), m_model(model), m_step(step)
{
    // The name carries the step's enum value, for example "step-2".
    setObjectName(QStringLiteral("step-%1").arg(int(step)));
    switch (step) {
    case Step::welcome:
        buildWelcome();
        break;
    case Step::code:
        buildCode();
        break;
    case Step::username:
        buildUsername();
        break;
    case Step::password:
        buildPassword();
        break;
    case Step::email:
        buildEmail();
        break;
    case Step::photo:
        buildPhoto();
        break;
    case Step::signIn:
        buildSignIn();
        break;
    case Step::gate:
        buildGate();
        break;
    }
    setFixedWidth(M::columnWidth);
    // All refreshes run only after every build step and setLayout are done. The list is then
    // cleared so that they are not run again here, while their signal connections stay in place.
    for (const auto &refresh : m_refreshers)
        refresh();
    m_refreshers.clear();
}

OnboardingField *StepScreen::field(int tag) const
{
    // A tag is the index in the order addField was called; on sign-in, the name is 0 and the
    // password is 1. A negative or too large tag gives nullptr.
    return tag >= 0 && size_t(tag) < m_fields.size() ? m_fields[size_t(tag)] : nullptr;
}

void StepScreen::focusField(int tag)
{
    // An unknown tag does nothing.
    if (auto *target = field(tag))
        target->setFocus(Qt::OtherFocusReason);
}

TextButton *StepScreen::textButton() const
{
    // The first button not explicitly hidden, in the order it was added, is returned. On the photo
    // step that is "pick another" when a photo is set and "skip for now" otherwise.
    for (auto *button : m_textButtons)
        if (!button->isHidden())
            return button;
    return nullptr;
}

QStringList StepScreen::visibleTexts() const
{
    QStringList texts;
    const auto children = findChildren<QWidget *>();
    for (const QWidget *child : children) {
        // isVisibleTo(this) counts hidden ancestors inside the screen, and it works even before
        // the screen itself is shown.
        if (!child->isVisibleTo(this))
            continue;
        // A child takes the first branch it matches, so each widget adds at most one text. Fields
        // add their placeholder, not what was typed.
        if (const auto *text = qobject_cast<const QLabel *>(child))
            texts << text->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(child);
                 button && !button->text().isEmpty())
            texts << button->text();
        else if (const auto *capsule = qobject_cast<const ErrorCapsule *>(child))
            texts << capsule->text();
        else if (const auto *edit = qobject_cast<const OnboardingField *>(child))
            texts << edit->placeholderText();
    }
    return texts;
}

ErrorCapsule *StepScreen::makeErrorCapsule()
{
    // The capsule starts empty; its refresh fills it and hides it whenever the model has no error.
    m_error = new ErrorCapsule(QString());
    bind(
        [this] {
            const auto error = m_model.error();
            m_error->setText(error.value_or(QString()));
            m_error->setVisible(error.has_value());
        },
        &OnboardingModel::errorChanged);
    return m_error;
}

OnboardingField *StepScreen::addField(bool secure, const QString &placeholder, const QFont &font)
{
    auto *field = new OnboardingField(secure, placeholder, font);
    // The field's tag is its position in m_fields.
    m_fields.push_back(field);
    return field;
}

QWidget *StepScreen::atRow(QWidget *field, double size)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The "@" is drawn at 60 % opacity with a fixed width, so the field with stretch 1 takes the
    // rest of the row.
    auto *at = label(QStringLiteral("@"), Tokens::Font::heavy(size), 0.6);
    at->setWordWrap(false);
    at->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    at->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(at);
    row->addWidget(field, 1);
    return holder(row);
}

void StepScreen::stepLayout(const Content &header, const std::vector<QWidget *> &fields,
    const std::vector<QWidget *> &actions)
{
    // The header, fields, actions and error capsule are spaced 30 apart. Within the header items
    // are 8 apart, within the fields 10 and within the actions 14.
    auto *layout = column(30);
    auto *headerColumn = column(8);
    add(headerColumn, label(header.title, OnboardingStyle::tracked(Tokens::Font::heavy(31), -0.5)));
    if (header.subtitle)
        add(headerColumn, label(*header.subtitle, Tokens::Font::bold(13), 0.75));
    layout->addLayout(headerColumn);
    auto *fieldColumn = column(10);
    for (auto *widget : fields)
        add(fieldColumn, widget);
    layout->addLayout(fieldColumn);
    auto *actionColumn = column(14);
    for (auto *widget : actions)
        add(actionColumn, widget);
    layout->addLayout(actionColumn);
    // The error capsule always comes last, below the actions.
    add(layout, makeErrorCapsule());
    setLayout(layout);
}

void StepScreen::buildWelcome()
{
    auto *layout = column(28);
    auto *top = column(6);
    add(top, label(QStringLiteral("👋"), Tokens::Font::emoji(64)));
    add(top,
        label(QStringLiteral("zelko"), OnboardingStyle::tracked(Tokens::Font::heavy(48), -1.5)));
    add(top, label(QStringLiteral("your people, in the notch"), Tokens::Font::bold(15), 0.85));
    layout->addLayout(top);
    auto *actions = column(14);
    // The welcome step has no refreshes of its own, so its widgets never change after
    // construction.
    m_primary = new PrimaryButton(QStringLiteral("let's go!"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::startNewUser);
    add(actions, m_primary);
    auto *signIn = new TextButton(QStringLiteral("already have an account? sign in"));
    connect(signIn, &QAbstractButton::clicked, &m_model, &OnboardingModel::startSignIn);
    m_textButtons.push_back(signIn);
    add(actions, signIn);
    layout->addLayout(actions);
    setLayout(layout);
}

void StepScreen::buildCode()
{
    auto *field = addField(false, QStringLiteral("XXXX-XXXX"), OnboardingStyle::monoHeavy(28));
    // Every change is stored upper-cased, so lower-case typing or pasting shows in capitals.
    connect(field, &QLineEdit::textEdited, &m_model, &OnboardingModel::typeCode);
    connect(field, &OnboardingField::submitted, &m_model, &OnboardingModel::submitCode);
    m_primary = new PrimaryButton(QStringLiteral("continue"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::submitCode);
    auto *skip = new TextButton(QStringLiteral("skip"));
    connect(skip, &QAbstractButton::clicked, &m_model, &OnboardingModel::skipCode);
    m_textButtons.push_back(skip);
    bind(
        [this, field] {
            field->showText(m_model.code());
            // The button looks enabled and accepts clicks exactly when the code is accepted. It is
            // never busy on this step.
            const bool ok = OnboardingModel::codeAccepted(m_model.code());
            m_primary->setState(ok, false, !ok);
        },
        &OnboardingModel::codeChanged);
    stepLayout(
        { QStringLiteral("got an invite code?"), std::nullopt }, { field }, { m_primary, skip });
}

void StepScreen::buildUsername()
{
    auto *field = addField(false, QStringLiteral("username"), Tokens::Font::heavy(28));
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_model.setUsername(text);
        m_model.setUsername();
    });
    connect(field, &OnboardingField::submitted, &m_model, &OnboardingModel::submitUsername);
    // The hint label starts empty; its refresh fills it in or hides it.
    auto *hint = label(QString(), Tokens::Font::bold(13), 0.9);
    m_primary = new PrimaryButton(QStringLiteral("continue"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::submitUsername);
    bind(
        [this, field] {
            field->showText(m_model.username());
            const bool ok = OnboardingModel::usernameValid(m_model.username());
            m_primary->setState(ok, false, !ok);
        },
        &OnboardingModel::usernameChanged);
    bind(
        [this, hint] {
            hint->setText(m_model.hint().value_or(QString()));
            hint->setVisible(m_model.hint().has_value());
        },
        &OnboardingModel::hintChanged);
    // The "@" row uses size 28, matching the field's font.
    stepLayout({ QStringLiteral("pick your @username"), std::nullopt }, { atRow(field, 28), hint },
        { m_primary });
}

void StepScreen::buildPassword()
{
    auto *field = addField(true, QStringLiteral("8+ characters"), Tokens::Font::heavy(28));
    connect(field, &QLineEdit::textEdited, &m_model, &OnboardingModel::setPassword);
    connect(field, &OnboardingField::submitted, &m_model, &OnboardingModel::submitPassword);
    m_primary = new PrimaryButton(QStringLiteral("continue"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::submitPassword);
    bind(
        [this, field] {
            field->showText(m_model.password());
            const bool ok = OnboardingModel::passwordLongEnough(m_model.password());
            m_primary->setState(ok, false, !ok);
        },
        &OnboardingModel::passwordChanged);
    stepLayout({ QStringLiteral("password"), std::nullopt }, { field }, { m_primary });
}

void StepScreen::buildEmail()
{
    auto *field = addField(false, QStringLiteral("you@example.com"), Tokens::Font::heavy(28));
    connect(field, &QLineEdit::textEdited, &m_model, &OnboardingModel::setEmail);
    connect(field, &OnboardingField::submitted, &m_model, &OnboardingModel::submitEmail);
    m_primary = new PrimaryButton(QStringLiteral("create account"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::submitEmail);
    // The field's text follows only the email, while the button's state also follows busy, so the
    // two are bound separately.
    bind([this, field] { field->showText(m_model.email()); }, &OnboardingModel::emailChanged);
    bind(
        [this] {
            const bool ok = OnboardingModel::emailPlausible(m_model.email());
            // While busy, the button spins and refuses clicks, but its look still follows
            // plausibility. For example, a valid email while busy gives the enabled look, a
            // spinner and no clicks.
            m_primary->setState(ok, m_model.busy(), !ok || m_model.busy());
        },
        &OnboardingModel::emailChanged, &OnboardingModel::busyChanged);
    stepLayout(
        { QStringLiteral("email"), QStringLiteral("for password reset only. nobody else sees it") },
        { field }, { m_primary });
}

void StepScreen::buildPhoto()
{
    m_photo = new PhotoCircle;
    connect(m_photo, &PhotoCircle::clicked, &m_model, &OnboardingModel::choosePhoto);
    // A dropped item is passed to the model as the list droppedItems builds, and the model's
    // result is returned to the circle.
    m_photo->setDropHandler([this](const QMimeData &dropped) {
        return m_model.dropPhoto(OnboardingModel::droppedItems(dropped));
    });
    auto *dropLine = label(QStringLiteral("drop one here, or"), Tokens::Font::bold(13), 0.85);
    // The title starts empty; the photo refresh below sets it.
    m_primary = new PrimaryButton(QString());
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        // The label decides, as the user saw it: with a photo it confirms, without one it asks
        // for a file.
        if (m_model.photo().isNull())
            m_model.choosePhoto();
        else
            m_model.confirmPhoto();
    });
    auto *pickAnother = new TextButton(QStringLiteral("pick another"));
    connect(pickAnother, &QAbstractButton::clicked, &m_model, &OnboardingModel::choosePhoto);
    auto *skip = new TextButton(QStringLiteral("skip for now"));
    connect(skip, &QAbstractButton::clicked, &m_model, &OnboardingModel::finish);
    m_textButtons = { pickAnother, skip };
    bind(
        [this, pickAnother, skip] {
            const bool hasPhoto = !m_model.photo().isNull();
            m_photo->setPhoto(m_model.photo());
            m_primary->setTitle(
                hasPhoto ? QStringLiteral("looks good") : QStringLiteral("choose a photo…"));
            // The look is always enabled. Spinning and refusing clicks happen only when busy with
            // a photo set; without a photo, busy is ignored and "choose a photo…" stays clickable.
            m_primary->setState(true, hasPhoto && m_model.busy(), hasPhoto && m_model.busy());
            // Exactly one of "pick another" and "skip for now" is visible at any time.
            pickAnother->setVisible(hasPhoto);
            skip->setVisible(!hasPhoto);
        },
        &OnboardingModel::photoChanged, &OnboardingModel::busyChanged);
    // The circle's username follows usernameChanged on its own, separately from the photo and busy
    // refresh.
    bind([this] { m_photo->setUsername(m_model.username()); }, &OnboardingModel::usernameChanged);
    stepLayout(
        { QStringLiteral("add a photo"), QStringLiteral("so friends know it's you at a glance") },
        { m_photo, dropLine }, { m_primary, pickAnother, skip });
}

void StepScreen::buildSignIn()
{
    auto *name = addField(false, QStringLiteral("username"), Tokens::Font::heavy(28));
    auto *password = addField(true, QStringLiteral("password"), Tokens::Font::heavy(28));
    // The sign-in name is used exactly as typed: no cleaning here.
    connect(name, &QLineEdit::textEdited, &m_model,
        qOverload<const QString &>(&OnboardingModel::setUsername));
    connect(password, &QLineEdit::textEdited, &m_model, &OnboardingModel::setPassword);
    connect(name, &OnboardingField::submitted, &m_model, &OnboardingModel::submitSignIn);
    connect(password, &OnboardingField::submitted, &m_model, &OnboardingModel::submitSignIn);
    m_primary = new PrimaryButton(QStringLiteral("sign in"));
    connect(m_primary, &QAbstractButton::clicked, &m_model, &OnboardingModel::submitSignIn);
    bind(
        [this, name, password] {
            name->showText(m_model.username());
            password->showText(m_model.password());
            // Both fields only need to be non-empty; a five-character password such as "wrong"
            // still enables the button.
            const bool ok = !m_model.username().isEmpty() && !m_model.password().isEmpty();
            m_primary->setState(ok, m_model.busy(), !ok || m_model.busy());
        },
        &OnboardingModel::usernameChanged, &OnboardingModel::passwordChanged,
        &OnboardingModel::busyChanged);
    stepLayout({ QStringLiteral("welcome back"), std::nullopt }, { atRow(name, 28), password },
        { m_primary });
}

void StepScreen::buildGate()
{
    auto *layout = column(26);
    auto *top = column(8);
    add(top,
        label(QStringLiteral("you need at least 1 friend to use zelko"),
            OnboardingStyle::tracked(Tokens::Font::heavy(26), -0.4)));
    add(top,
        label(QStringLiteral("add the people you talk to every day 🫶"), Tokens::Font::bold(15),
            0.7));
    layout->addLayout(top);

    auto *middle = column(14);
    m_primary = new PrimaryButton(QStringLiteral("invite someone"));
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        // The model call is also skipped here while busy, in addition to the button refusing
        // clicks.
        if (!m_model.busy())
            m_model.copyInviteLink();
    });
    add(middle, m_primary);

    auto *waiting = label(QString(), Tokens::Font::bold(13), 0.8);
    add(middle, waiting);

    // The add row: "@" and the username field on a dark capsule, then the white arrow button.
    auto *capsule = new CapsuleBacking(OnboardingStyle::addRowBacking());
    // The capsule's height equals the arrow button's square side, so the two line up.
    capsule->setFixedHeight(M::addRowHeight);
    m_requestField
        = new OnboardingField(false, QStringLiteral("username"), Tokens::Font::heavy(20));
    m_requestField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette colours = m_requestField->palette();
    // The placeholder is drawn at 50 % white on the dark capsule.
    colours.setColor(QPalette::PlaceholderText, OnboardingStyle::withOpacity(Qt::white, 0.5));
    m_requestField->setPalette(colours);
    auto *capsuleRow = new QHBoxLayout(capsule);
    // Only horizontal insets are used; the field is centred vertically by its alignment.
    capsuleRow->setContentsMargins(M::addRowInsetH, 0, M::addRowInsetH, 0);
    capsuleRow->setSpacing(0);
    auto *at = label(QStringLiteral("@"), Tokens::Font::heavy(20), 0.6);
    at->setWordWrap(false);
    at->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    at->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    capsuleRow->addWidget(at);
    capsuleRow->addWidget(m_requestField, 1);
    m_arrow
        = new SymbolButton(SymbolButton::Symbol::arrowRight, { M::addRowHeight, M::addRowHeight });
    auto *addRowLayout = new QHBoxLayout;
    addRowLayout->setContentsMargins(0, 0, 0, 0);
    addRowLayout->setSpacing(8);
    addRowLayout->addWidget(capsule, 1);
    addRowLayout->addWidget(m_arrow, 0, Qt::AlignVCenter);
    auto *addRow = holder(addRowLayout);
    addRow->setObjectName(QStringLiteral("addRow"));
    add(middle, addRow);
    // Pressing Enter in the field and clicking the arrow both call addFriend.
    connect(m_requestField, &QLineEdit::textEdited, &m_model, &OnboardingModel::setRequestTo);
    connect(m_requestField, &OnboardingField::submitted, &m_model, &OnboardingModel::addFriend);
    connect(m_arrow, &QAbstractButton::clicked, &m_model, &OnboardingModel::addFriend);

    auto *addByName = new TextButton(QStringLiteral("or add by @username"));
    // Only the flag is set here; the visibility refresh below then swaps this offer for the add
    // row.
    connect(addByName, &QAbstractButton::clicked, this, [this] { m_model.setAddByUsername(true); });
    m_textButtons.push_back(addByName);
    add(middle, addByName);
    layout->addLayout(middle);
    add(layout, makeErrorCapsule());

    bind(
        [this] {
            m_primary->setTitle(m_model.inviteCopied()
                    ? QStringLiteral("link copied! send it to them")
                    : QStringLiteral("invite someone"));
            // The gate's button always looks enabled, and it spins and refuses clicks only while
            // busy.
            m_primary->setState(true, m_model.busy(), m_model.busy());
        },
        &OnboardingModel::inviteCopiedChanged, &OnboardingModel::busyChanged);
    bind([this] { m_requestField->showText(m_model.requestTo()); },
        &OnboardingModel::requestToChanged);
    // Exactly one line under the button: the waiting line, else the add row, else the offer.
    bind(
        [this, waiting, addRow, addByName] {
            const auto name = m_model.waitingFor();
            // For example, waiting for "lena" shows "waiting for @lena to accept ⏳".
            waiting->setText(name
                    ? QStringLiteral("waiting for @") + *name + QStringLiteral(" to accept ⏳")
                    : QString());
            waiting->setVisible(name.has_value());
            // A name being waited for wins even when addByUsername is on, so that case shows only
            // the waiting line.
            addRow->setVisible(!name && m_model.addByUsername());
            addByName->setVisible(!name && !m_model.addByUsername());
        },
        &OnboardingModel::waitingForChanged, &OnboardingModel::addByUsernameChanged);
    setLayout(layout);
}

} // namespace zelko
