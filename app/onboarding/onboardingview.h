#pragma once

#include "app/onboarding/onboardingmodel.h"
#include "platform/clock.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zelko {

class StepScreen;
class SymbolButton;

/// The whole content of the onboarding window, 420 by 560: the background (black on the gate,
/// the brand red elsewhere), the header row with the back button on the steps that go back,
/// the current step's screen midway between header and footer, and the footer (the terms line
/// on the welcome step). A change of step fades the old screen out and the new one in, and,
/// 0.08 s after each new step appears, puts the keyboard focus into its first field.
///
/// Presses on the background are left to the window, which moves itself by them.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    using Step = OnboardingModel::Step;

    /// `scheduler` times the focus delay and must outlive the view.
    OnboardingView(OnboardingModel &model, Scheduler &scheduler, QWidget *parent = nullptr);
    ~OnboardingView() override;

    /// The onboarding red, shared with the window.
    static QColor brandRed();
    /// White at 25 %: a primary button that does not look enabled.
    static QColor disabledFill();
    /// Whether `step` has a back button: code, username, password, email and signIn.
    static bool showsBackButton(Step step);
    /// The background colour of `step`.
    static QColor backgroundFor(Step step);

    /// The screen of the current step (the one fading in while a fade runs).
    StepScreen *stepContent() const { return m_screen; }
    SymbolButton *backButton() const { return m_back; }
    /// Whether the footer shows the terms line.
    bool showsTermsLine() const;
    /// Whether a step fade is under way.
    bool isFading() const;
    /// The background colour drawn now.
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Ghost;
    void showStep(Step step, bool animated);
    void startFocusTask();
    void finishFade();

    OnboardingModel &m_model;
    Scheduler &m_scheduler;
    QVBoxLayout *m_column = nullptr;
    SymbolButton *m_back = nullptr;
    QLabel *m_terms = nullptr;
    QWidget *m_footerBlock = nullptr;
    StepScreen *m_screen = nullptr;
    Step m_shownStep = Step::welcome;
    QPointer<Ghost> m_ghost;
    QVariantAnimation m_fade;
    QColor m_fromBackground;
    double m_fromBackOpacity = 0;
    TimerHandle m_focusTask;
    bool m_shownOnce = false;
};

} // namespace zelko
