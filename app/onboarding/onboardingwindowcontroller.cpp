#include "app/onboarding/onboardingwindowcontroller.h"

#include "app/onboarding/onboardingwindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace zelko {

void OnboardingWindowController::DeleteLater::operator()(QObject *object) const
{
    // The controller may be released from inside one of the window's own events (its close,
    // a click that ends onboarding): the objects go once that event has been handled.
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->hide();
    object->deleteLater();
}

OnboardingWindowController::OnboardingWindowController(
    std::unique_ptr<OnboardingModel> model, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_model(model.release()), m_window(new OnboardingWindow(*m_model, scheduler))
{
    connect(m_window.get(), &OnboardingWindow::closing, this, [this] {
        if (onClose)
            onClose();
    });
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - m_window->rect().center());
    }
}

OnboardingWindowController::~OnboardingWindowController()
{
    // The window's widgets refer to the model: it goes first.
    m_window.reset();
    m_model.reset();
}

void OnboardingWindowController::show()
{
    // The window holds the keyboard focus itself until the first field takes it after its
    // delay; otherwise activation would hand it to the first field at once.
    if (!m_window->focusWidget())
        m_window->setFocus(Qt::OtherFocusReason);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindowController::orderOut()
{
    m_window->hide();
}

void OnboardingWindowController::close()
{
    m_window->close();
}

} // namespace zelko
