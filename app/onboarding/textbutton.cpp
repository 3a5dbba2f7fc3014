/*
 * Draws a button as nothing but its centred text, sized to that text plus a small margin, with no
 * state beyond what QAbstractButton keeps.
 */
#include "app/onboarding/textbutton.h"

#include "BumpUI/tokens.h"
#include "app/onboarding/onboardingstyle.h"

#include <QPainter>

namespace zelko {

TextButton::TextButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    setFont(Tokens::Font::bold(13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Two pixels of slack on each side: a title 60 pixels wide in a 17-pixel line asks for 64 by
    // 21.
    return { metrics.horizontalAdvance(text()) + 4, metrics.height() + 4 };
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(OnboardingStyle::withOpacity(Qt::white, isDown() ? 0.5 : 0.9));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace zelko
