#include "app/onboarding/onboardingwindow.h"

#include "app/onboarding/onboardingstyle.h"
#include "app/onboarding/onboardingview.h"
#include "app/onboarding/symbolbutton.h"

#include <QCloseEvent>
#include <QWindow>

namespace zelko {

namespace M = OnboardingStyle::Metrics;

OnboardingWindow::OnboardingWindow(OnboardingModel &model, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("zelko"));
    setObjectName(QStringLiteral("onboarding"));
    setFixedSize(M::windowWidth, M::windowHeight);
    // The dark appearance for the parts the system draws: white text, caret and selection.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, OnboardingStyle::brandRed());
    colours.setColor(QPalette::WindowText, Qt::white);
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::ButtonText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);

    m_view = new OnboardingView(model, scheduler, this);
    m_view->setGeometry(0, 0, M::windowWidth, M::windowHeight);
    // The close cross sits in the strip above the content, at the right as Linux desktops
    // place it.
    m_close
        = new SymbolButton(SymbolButton::Symbol::cross, { M::closeButton, M::closeButton }, this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setToolTip(QStringLiteral("close"));
    m_close->move(M::windowWidth - M::closeButton - (M::titleBar - M::closeButton) / 2 - 6,
        (M::titleBar - M::closeButton) / 2);
    m_close->raise();
    connect(m_close, &QAbstractButton::clicked, this, &QWidget::close);
}

void OnboardingWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    Q_EMIT closing();
}

void OnboardingWindow::mousePressEvent(QMouseEvent *event)
{
    // Presses that reach the window were taken by no control: they fall on the background.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OnboardingWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape neither closes the window nor leaves a step; other keys have nothing to do here.
    event->ignore();
}

} // namespace zelko
