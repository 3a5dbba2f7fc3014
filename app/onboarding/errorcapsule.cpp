/*
 * Shows an error message as white bold text on a filled capsule, sized to its text. sizeHint takes
 * the text's one-line width plus both horizontal insets, capped at the column width.
 * heightForWidth wraps the text into that inner width to get the height, and paintEvent draws it
 * in the same inset rectangle with the same flags, so what is measured is what is painted.
 */
#include "app/onboarding/errorcapsule.h"

#include "BumpUI/tokens.h"
#include "app/onboarding/onboardingstyle.h"

#include <QPainter>
#include <QPainterPath>

namespace zelko {

namespace M = OnboardingStyle::Metrics;

namespace {
constexpr int flags = Qt::AlignCenter | Qt::TextWordWrap;
}

ErrorCapsule::ErrorCapsule(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setFont(Tokens::Font::bold(13));
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ErrorCapsule::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QSize ErrorCapsule::sizeHint() const
{
    const int width = std::min(
        fontMetrics().horizontalAdvance(m_text) + 2 * M::capsuleInsetH + 1, M::columnWidth);
    return { width, heightForWidth(width) };
}

int ErrorCapsule::heightForWidth(int width) const
{
    // The box is 10000 tall so that only the width limits the wrapping.
    const QRect box = fontMetrics().boundingRect(
        QRect(0, 0, width - 2 * M::capsuleInsetH, 10000), flags, m_text);
    return box.height() + 2 * M::capsuleInsetV;
}

void ErrorCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    // Half the shorter side gives fully round ends, for example radius 20 on a 200 by 40 capsule.
    const double radius = std::min(box.width(), box.height()) / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, OnboardingStyle::errorBacking());
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(
        rect().adjusted(M::capsuleInsetH, M::capsuleInsetV, -M::capsuleInsetH, -M::capsuleInsetV),
        flags, m_text);
}

} // namespace zelko
