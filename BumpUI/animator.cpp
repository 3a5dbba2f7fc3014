#include "BumpUI/animator.h"

#include <QCoreApplication>

namespace zelko {

int Animator::runningCount() const
{
    int count = 0;
    for (const QObject *child : children()) {
        if (const auto *animation = qobject_cast<const QVariantAnimation *>(child);
            animation && animation->state() == QAbstractAnimation::Running)
            ++count;
    }
    return count;
}

void Animator::adopt(QVariantAnimation *animation)
{
    animation->setParent(this);
    connect(animation, &QVariantAnimation::valueChanged, this, &Animator::stepped);
    connect(animation, &QVariantAnimation::finished, this, &Animator::finished);
}

AnimatedValueBase::AnimatedValueBase(Animator &animator, QVariant initial)
    : m_animator(animator), m_target(std::move(initial))
{
}

AnimatedValueBase::~AnimatedValueBase()
{
    delete m_animation;
}

bool AnimatedValueBase::isRunning() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

QVariant AnimatedValueBase::variantValue() const
{
    return isRunning() ? m_animation->currentValue() : m_target;
}

void AnimatedValueBase::animateTo(
    const QVariant &target, const Tokens::Motion::Animation &animation)
{
    if (target == m_target)
        return;
    if (animation.milliseconds() <= 0) {
        jumpTo(target);
        return;
    }
    const QVariant from = variantValue();
    if (!m_animation) {
        m_animation = new QVariantAnimation;
        m_animator.adopt(m_animation);
    }
    m_animation->stop();
    m_target = target;
    m_animation->setStartValue(from);
    m_animation->setEndValue(target);
    m_animation->setDuration(animation.milliseconds());
    m_animation->setEasingCurve(animation.easing);
    m_animation->start();
}

void AnimatedValueBase::jumpTo(const QVariant &target)
{
    if (m_animation)
        m_animation->stop();
    m_target = target;
}

void SteppedAnimationDriver::advanceBy(qint64 milliseconds)
{
    // Animations started since the last step join Qt's shared timer through two queued calls.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Qt starts the driver when an animation starts and stops it once none runs. A step of a
    // stopped driver would make Qt start it again with nothing to animate, and the time stepped
    // from then on would all land in the next animation's first step. Time that passes while
    // nothing runs is nobody's animation time.
    if (!isRunning())
        return;
    m_elapsed += milliseconds;
    advance();
}

void SteppedAnimationDriver::start()
{
    // Qt reads the driver's time relative to the moment it started.
    m_elapsed = 0;
    QAnimationDriver::start();
}

} // namespace zelko
