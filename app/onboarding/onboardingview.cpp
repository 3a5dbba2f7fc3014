#include "app/onboarding/onboardingview.h"

#include "BumpUI/tokens.h"
#include "app/onboarding/onboardinglogging.h"
#include "app/onboarding/onboardingstyle.h"
#include "app/onboarding/stepscreen.h"
#include "app/onboarding/symbolbutton.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelko {

namespace M = OnboardingStyle::Metrics;

/// The picture of the screen that is leaving, fading out where it stood. It takes no input, so
/// nothing on a screen that is going can be clicked.
class OnboardingView::Ghost : public QWidget {
public:
    Ghost(QPixmap picture, QRect where, QWidget *parent)
        : QWidget(parent), m_picture(std::move(picture))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(where);
        show();
        raise();
    }
    void setOpacity(double opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    double m_opacity = 1;
};

OnboardingView::OnboardingView(OnboardingModel &model, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_model(model), m_scheduler(scheduler)
{
    setFixedSize(M::windowWidth, M::windowHeight);
    m_column = new QVBoxLayout(this);
    // Below the strip of the window's own controls, inset on every side.
    m_column->setContentsMargins(M::insetH, M::titleBar + M::insetTop, M::insetH, M::insetBottom);
    m_column->setSpacing(0);

    // The header row keeps its 24 pixels with or without the button, so nothing below moves.
    m_column->addSpacing(M::headerExtraTop);
    auto *header = new QWidget;
    header->setFixedHeight(M::headerHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    m_back
        = new SymbolButton(SymbolButton::Symbol::chevronLeft, { M::headerHeight, M::headerHeight });
    m_back->setObjectName(QStringLiteral("back"));
    connect(m_back, &QAbstractButton::clicked, &m_model, &OnboardingModel::back);
    headerRow->addWidget(m_back);
    headerRow->addStretch(1);
    m_column->addWidget(header);

    m_column->addStretch(1);
    // Index 3 of the column: the step's screen, replaced on each change of step.
    m_column->addStretch(1);

    m_terms = new QLabel(QStringLiteral("by continuing you agree to our terms & privacy ↗"));
    m_terms->setFont(Tokens::Font::bold(11));
    m_terms->setAlignment(Qt::AlignCenter);
    m_terms->setTextFormat(Qt::PlainText);
    QPalette colours = m_terms->palette();
    colours.setColor(QPalette::WindowText, OnboardingStyle::withOpacity(Qt::white, 0.7));
    m_terms->setPalette(colours);
    m_column->addWidget(m_terms);
    m_footerBlock = new QWidget;
    m_footerBlock->setFixedHeight(M::footerBlock);
    m_column->addWidget(m_footerBlock);

    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        if (m_ghost)
            m_ghost->setOpacity(1 - t);
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_screen->graphicsEffect()))
            effect->setOpacity(t);
        const double backTarget = showsBackButton(m_shownStep) ? 1 : 0;
        m_back->setOpacity(m_fromBackOpacity + (backTarget - m_fromBackOpacity) * t);
        update();
    });
    connect(&m_fade, &QVariantAnimation::finished, this, &OnboardingView::finishFade);

    m_fromBackground = backgroundFor(m_model.step());
    showStep(m_model.step(), false);
    connect(&m_model, &OnboardingModel::stepChanged, this, [this] {
        if (m_model.step() != m_shownStep)
            showStep(m_model.step(), true);
    });
}

OnboardingView::~OnboardingView() = default;

QColor OnboardingView::brandRed()
{
    return OnboardingStyle::brandRed();
}

QColor OnboardingView::disabledFill()
{
    return OnboardingStyle::disabledFill();
}

bool OnboardingView::showsBackButton(Step step)
{
    // Bits 1, 2, 3, 4 and 6: code, username, password, email and signIn.
    constexpr unsigned mask = 94;
    const int s = int(step);
    return s < int(Step::gate) && ((mask >> s) & 1u) != 0;
}

QColor OnboardingView::backgroundFor(Step step)
{
    return step == Step::gate ? QColor(Qt::black) : brandRed();
}

bool OnboardingView::showsTermsLine() const
{
    return !m_terms->isHidden();
}

bool OnboardingView::isFading() const
{
    return m_fade.state() == QAbstractAnimation::Running;
}

QColor OnboardingView::backgroundColor() const
{
    const QColor target = backgroundFor(m_shownStep);
    if (!isFading())
        return target;
    return OnboardingStyle::mix(m_fromBackground, target, m_fade.currentValue().toDouble());
}

void OnboardingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        startFocusTask();
    }
}

void OnboardingView::showStep(Step step, bool animated)
{
    // A fade still running ends where it was going before the next one starts.
    const QColor from = backgroundColor();
    if (isFading()) {
        m_fade.stop();
        finishFade();
    }
    m_fromBackground = from;
    m_fromBackOpacity = m_back->opacity();

    StepScreen *old = m_screen;
    m_shownStep = step;
    m_screen = new StepScreen(m_model, step, this);
    if (old) {
        if (animated && old->isVisible())
            m_ghost = new Ghost(old->grab(), old->geometry(), this);
        // The keyboard focus leaves with the old screen and arrives only through the focus
        // task: hiding a focused field would otherwise hand the focus to the next one in the
        // chain, on the new screen, at once.
        if (QWidget *focused = QApplication::focusWidget(); focused && old->isAncestorOf(focused))
            focused->clearFocus();
        delete m_column->replaceWidget(old, m_screen); // the old screen's layout item
        // The old screen may be the sender of the click that changed the step: it goes once
        // that click has been handled.
        old->hide();
        old->deleteLater();
    } else {
        m_column->insertWidget(3, m_screen, 0, Qt::AlignHCenter);
    }
    m_terms->setVisible(step == Step::welcome);
    m_footerBlock->setVisible(step != Step::welcome);
    m_back->setVisible(true);

    const auto animation = Tokens::Motion::anim(OnboardingStyle::Motion::stepFade);
    if (animated && animation.duration > 0) {
        auto *effect = new QGraphicsOpacityEffect(m_screen);
        effect->setOpacity(0);
        m_screen->setGraphicsEffect(effect);
        m_back->setAttribute(Qt::WA_TransparentForMouseEvents, !showsBackButton(step));
        m_fade.setDuration(animation.milliseconds());
        m_fade.setEasingCurve(animation.easing);
        m_fade.start();
    } else {
        finishFade();
    }
    m_screen->show();

    if (m_shownOnce)
        startFocusTask();
}

void OnboardingView::finishFade()
{
    delete m_ghost.data();
    if (m_screen)
        m_screen->setGraphicsEffect(nullptr);
    const bool back = showsBackButton(m_shownStep);
    m_back->setOpacity(back ? 1 : 0);
    m_back->setVisible(back);
    m_back->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_fromBackground = backgroundFor(m_shownStep);
    update();
}

void OnboardingView::startFocusTask()
{
    // A focus task cut short by a newer step still hands the focus to the first field, at once;
    // the new task hands it again once its own delay has passed.
    if (m_focusTask.isActive()) {
        m_focusTask.cancel();
        m_screen->focusField(0);
        qCDebug(lcOnboarding) << "first field focused";
    }
    m_focusTask = m_scheduler.after(seconds(OnboardingStyle::Motion::focusDelay), [this] {
        m_screen->focusField(0);
        qCDebug(lcOnboarding) << "first field focused";
    });
}

} // namespace zelko
