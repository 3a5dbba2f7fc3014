#pragma once

#include "app/onboarding/onboardingmodel.h"
#include "platform/clock.h"

#include <QWidget>

namespace zelko {

class OnboardingView;
class SymbolButton;

/// The onboarding window itself: 420 by 560, fixed, without the window manager's frame (whose
/// buttons cannot be trimmed to a close button alone), with a close cross of its own as its
/// only window button. A press on any part of it that is not a control moves it through the
/// window system's own move. It appears in the task bar like any ordinary window, and closing
/// it only hides it.
class OnboardingWindow : public QWidget {
    Q_OBJECT

public:
    OnboardingWindow(OnboardingModel &model, Scheduler &scheduler, QWidget *parent = nullptr);

    OnboardingView *view() const { return m_view; }
    SymbolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    /// The window is closing: its close cross, the window manager's close or Alt+F4. Hiding
    /// the window is not a close and reports nothing.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    OnboardingView *m_view = nullptr;
    SymbolButton *m_close = nullptr;
};

} // namespace zelko
