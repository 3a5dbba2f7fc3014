/*
 * A capsule button whose look cross-fades between an enabled and a disabled appearance through an
 * animated value from 0 to 1, which draws a twelve-spoke spinner in place of its title while busy,
 * and which ignores clicks while marked disabled. setState sets all three at once. Each animator
 * step and each spinner tick only schedules a repaint, and paintEvent reads the current look value
 * and spinner angle. The spinner animation runs only while the button is busy and visible, and
 * this is rechecked on setState, show and hide.
 */
#include "app/onboarding/primarybutton.h"

#include "app/onboarding/onboardingstyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zelko {

// The look starts at 1.0, matching m_enabled's default of true, so a new button appears enabled
// with no fade.
PrimaryButton::PrimaryButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_look(m_animator, 1.0)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    // A press on the button is never a press on the window's background (which would move
    // the window), whether the button acts or not.
    setAttribute(Qt::WA_NoMousePropagation);
    setFont(OnboardingStyle::tracked(Tokens::Font::heavy(18), -0.2));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Every step of the look animation repaints; paintEvent reads the value fresh each time.
    connect(&m_animator, &Animator::stepped, this, qOverload<>(&QWidget::update));
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(OnboardingStyle::Motion::spinnerTurnMs);
    // A loop count of -1 repeats forever: the angle goes from 0 to 360 once per spinnerTurnMs,
    // then starts again.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void PrimaryButton::setState(bool enabled, bool busy, bool disabled)
{
    // The fade starts only when the enabled flag changes, so repeated calls with the same value do
    // not restart it.
    if (enabled != m_enabled) {
        m_enabled = enabled;
        m_look.animateTo(
            enabled ? 1.0 : 0.0, Tokens::Motion::anim(OnboardingStyle::Motion::buttonLook));
    }
    // Refusing clicks takes effect at once, unlike the look, which fades.
    m_disabled = disabled;
    if (busy != m_busy) {
        m_busy = busy;
        updateSpinner();
    }
    setCursor(m_disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void PrimaryButton::setTitle(const QString &title)
{
    setText(title);
    update();
}

double PrimaryButton::spinnerAngle() const
{
    return m_spin.currentValue().toDouble();
}

QSize PrimaryButton::sizeHint() const
{
    return { OnboardingStyle::Metrics::columnWidth, OnboardingStyle::Metrics::buttonHeight };
}

QSize PrimaryButton::minimumSizeHint() const
{
    // The title's width plus one button height leaves half the height on each side for the rounded
    // ends; for example, 120 px of text with a 50 px height gives 170 px.
    return { fontMetrics().horizontalAdvance(text()) + OnboardingStyle::Metrics::buttonHeight,
        OnboardingStyle::Metrics::buttonHeight };
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = m_look.value();
    const QRectF box = QRectF(rect());
    QPainterPath capsule;
    // Half the shorter side makes both ends fully round, so the rectangle becomes a capsule.
    const double radius = std::min(box.width(), box.height()) / 2;
    capsule.addRoundedRect(box, radius, radius);
    // At t = 1 the fill is white and at 0 it is the disabled fill, with a blend in between while
    // fading.
    painter.fillPath(capsule, OnboardingStyle::mix(OnboardingStyle::disabledFill(), Qt::white, t));

    if (!m_busy) {
        // The title fades the opposite way: white at t = 0 and black at t = 1.
        painter.setPen(OnboardingStyle::mix(Qt::white, Qt::black, t));
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter, text());
        return;
    }
    // The busy spinner: twelve spokes fading round the circle, black like the title would be.
    const double size = OnboardingStyle::Metrics::spinnerSize;
    painter.translate(box.center());
    // The angle is snapped down to 30° steps, one per spoke. For example, 75° gives floor(2.5) ×
    // 30 = 60°, so the spokes jump between twelve fixed positions instead of turning smoothly.
    painter.rotate(std::floor(spinnerAngle() / 30) * 30);
    QPen pen(Qt::black, size / 8, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // Alpha rises from 0.25 for the first spoke to 1.0 for the twelfth, and each spoke is
        // drawn 30° further round.
        pen.setColor(QColor::fromRgbF(0, 0, 0, float(0.25 + 0.75 * (i / 11.0))));
        painter.setPen(pen);
        // Each spoke runs from a quarter of the size out to half of it, minus half the pen width,
        // so the round cap stays inside the spinner's size.
        painter.drawLine(QPointF(0, -size / 4), QPointF(0, -size / 2 + pen.widthF() / 2));
        painter.rotate(30);
    }
}

void PrimaryButton::mousePressEvent(QMouseEvent *event)
{
    // The press is accepted but never reaches the base class, so the button does not become
    // pressed and cannot emit clicked.
    if (m_disabled) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void PrimaryButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Because the base release handler is skipped, no clicked signal is emitted.
    if (m_disabled) {
        // Busy may have begun between press and release: the click is refused then too.
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void PrimaryButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Visibility has just changed, so the spinner's running state is rechecked.
    updateSpinner();
}

void PrimaryButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    // Hiding stops the spinner even while busy; showing the button again restarts it.
    updateSpinner();
}

void PrimaryButton::updateSpinner()
{
    // The spinner's animation runs only while it can be seen, so an idle window ticks nothing.
    const bool run = m_busy && isVisible();
    if (run && m_spin.state() != QAbstractAnimation::Running)
        m_spin.start();
    else if (!run)
        m_spin.stop();
}

} // namespace zelko
