#pragma once

#include "app/onboarding/onboardingmodel.h"

#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace zelko {

class ErrorCapsule;
class OnboardingField;
class PhotoCircle;
class PrimaryButton;
class SymbolButton;
class TextButton;

/// The screen of one onboarding step: its texts, its fields bound two-way to the model, its
/// buttons wired to the model's operations, and what it shows while busy, after an error, with
/// or without a photo, and on the gate's stages. A new screen is built for every step, so the
/// frame can fade the old one out while this one fades in.
class StepScreen : public QWidget {
    Q_OBJECT

public:
    using Step = OnboardingModel::Step;

    StepScreen(OnboardingModel &model, Step step, QWidget *parent = nullptr);

    Step step() const { return m_step; }
    /// The text field with focus tag `tag` (0: the step's first field; 1: the sign-in
    /// password), or null when the step has none.
    OnboardingField *field(int tag) const;
    /// Gives the keyboard focus to the field with `tag`; nothing when there is none.
    void focusField(int tag);

    /// The step's primary button (every step has one).
    PrimaryButton *primaryButton() const { return m_primary; }
    /// The step's text button, if it shows one now.
    TextButton *textButton() const;
    /// The error capsule, if the step can show one (every step but the welcome).
    ErrorCapsule *errorCapsule() const { return m_error; }
    /// The photo circle of the photo step.
    PhotoCircle *photoCircle() const { return m_photo; }
    /// The gate's add-row field and arrow button.
    OnboardingField *requestField() const { return m_requestField; }
    SymbolButton *arrowButton() const { return m_arrow; }
    /// The texts the screen shows now (labels and button titles), in order; for tests and the
    /// accessibility of the window.
    QStringList visibleTexts() const;

private:
    struct Content {
        QString title;
        std::optional<QString> subtitle;
    };
    void buildWelcome();
    void buildCode();
    void buildUsername();
    void buildPassword();
    void buildEmail();
    void buildPhoto();
    void buildSignIn();
    void buildGate();
    /// The shared layout of the six form steps: header, fields, actions, error.
    void stepLayout(const Content &header, const std::vector<QWidget *> &fields,
        const std::vector<QWidget *> &actions);
    ErrorCapsule *makeErrorCapsule();
    OnboardingField *addField(bool secure, const QString &placeholder, const QFont &font);
    /// A field behind an "@" of heavy `size` at 60 %, as one row.
    QWidget *atRow(QWidget *field, double size);
    /// Calls `refresh` now and whenever one of the model's `signals` fires.
    template<typename... Signals>
    void bind(const std::function<void()> &refresh, Signals... signals);

    OnboardingModel &m_model;
    Step m_step;
    std::vector<OnboardingField *> m_fields; // by focus tag
    PrimaryButton *m_primary = nullptr;
    std::vector<TextButton *> m_textButtons;
    ErrorCapsule *m_error = nullptr;
    PhotoCircle *m_photo = nullptr;
    OnboardingField *m_requestField = nullptr;
    SymbolButton *m_arrow = nullptr;
    std::vector<std::function<void()>> m_refreshers; // run once the screen is built
};

} // namespace zelko
