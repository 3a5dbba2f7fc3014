#pragma once

#include "BumpUI/tokens.h"

#include <QAnimationDriver>
#include <QObject>
#include <QVariantAnimation>

#include <memory>

namespace zelko {

/// Runs the animations of one view. Each animation is a `QVariantAnimation`, so Qt's shared
/// animation timer ticks only while one of them runs; the animator turns every tick into one
/// `stepped` signal, upon which the view repaints.
class Animator : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// How many of this animator's animations are running.
    int runningCount() const;

Q_SIGNALS:
    /// An animation moved its value.
    void stepped();
    /// An animation reached its end.
    void finished();

private:
    friend class AnimatedValueBase;
    void adopt(QVariantAnimation *animation);
};

/// A value that moves to each new target along an animation, from where it is at that moment.
class AnimatedValueBase {
public:
    AnimatedValueBase(Animator &animator, QVariant initial);
    AnimatedValueBase(const AnimatedValueBase &) = delete;
    AnimatedValueBase &operator=(const AnimatedValueBase &) = delete;
    ~AnimatedValueBase();

    /// Moves to `target` along `animation`; nothing happens when `target` is already the
    /// target. A zero duration jumps.
    void animateTo(const QVariant &target, const Tokens::Motion::Animation &animation);
    /// Goes to `target` at once, stopping any animation.
    void jumpTo(const QVariant &target);
    bool isRunning() const;
    QVariant variantValue() const;
    const QVariant &variantTarget() const { return m_target; }

private:
    Animator &m_animator;
    QVariant m_target;
    QVariantAnimation *m_animation = nullptr;
};

template<typename T> class AnimatedValue : public AnimatedValueBase {
public:
    AnimatedValue(Animator &animator, T initial)
        : AnimatedValueBase(animator, QVariant::fromValue(initial))
    {
    }
    /// The value shown now.
    T value() const { return variantValue().template value<T>(); }
    T target() const { return variantTarget().template value<T>(); }
    void animateTo(T target, const Tokens::Motion::Animation &animation)
    {
        AnimatedValueBase::animateTo(QVariant::fromValue(target), animation);
    }
    void jumpTo(T target) { AnimatedValueBase::jumpTo(QVariant::fromValue(target)); }
};

/// An animation driver whose time moves only when told: installed by tests and the preview so
/// that animations run to exact points without waiting.
class SteppedAnimationDriver : public QAnimationDriver {
    Q_OBJECT

public:
    using QAnimationDriver::QAnimationDriver;
    /// Moves time forwards by `milliseconds` and steps every running animation. Animations
    /// started since the last step begin with this step; while none runs, time stands still.
    void advanceBy(qint64 milliseconds);
    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override;

private:
    qint64 m_elapsed = 0;
};

} // namespace zelko
