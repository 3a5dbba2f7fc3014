#pragma once

#include "BumpUI/animator.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace zelko {

/// The wide white capsule that carries each step's main action. Three separate switches: the
/// look (white with a black title, or 25 % white with a white title, cross-faded), the busy
/// spinner (drawn over the title, which keeps its place) and whether a click acts. It never
/// takes keyboard focus.
class PrimaryButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PrimaryButton(const QString &title, QWidget *parent = nullptr);

    /// Sets the look, the spinner and the refusal of clicks at once.
    void setState(bool enabled, bool busy, bool disabled);
    /// Changes the title (the gate's button renames itself once a link was copied).
    void setTitle(const QString &title);

    bool looksEnabled() const { return m_enabled; }
    bool isBusy() const { return m_busy; }
    /// Whether a click does nothing.
    bool refusesClicks() const { return m_disabled; }
    /// The spinner's angle in degrees while busy; tests watch it turn.
    double spinnerAngle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateSpinner();

    bool m_enabled = true;
    bool m_busy = false;
    bool m_disabled = false;
    Animator m_animator;
    AnimatedValue<double> m_look; // 0: disabled look, 1: enabled look
    QVariantAnimation m_spin;
};

} // namespace zelko
