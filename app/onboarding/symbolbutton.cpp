/*
 * Paints the three onboarding symbols as white vector paths around the widget's centre, and the
 * constructor fixes the size, cursor, hover and focus for each symbol. setOpacity stores a fade
 * level and repaints. paintEvent multiplies that level by 0.6 while the button is pressed, then
 * strokes the chosen path with a round pen that each case may recolour or thicken.
 */
#include "app/onboarding/symbolbutton.h"

#include "app/onboarding/onboardingstyle.h"

#include <QPainter>
#include <QPainterPath>

namespace zelko {

SymbolButton::SymbolButton(Symbol symbol, QSize size, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size)
{
    setFixedSize(size);
    // Keeps mouse presses from reaching the parent widget, so a click here does only the button's
    // work.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::PointingHandCursor);
    // The close cross brightens under the pointer.
    setAttribute(Qt::WA_Hover, symbol == Symbol::cross);
    // The gate's arrow is the one button of onboarding a keyboard user can reach.
    setFocusPolicy(symbol == Symbol::arrowRight ? Qt::StrongFocus : Qt::NoFocus);
}

void SymbolButton::setOpacity(double opacity)
{
    // Equal values skip the repaint, so a fade that settles on one value stops scheduling updates.
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // For example, a button faded to 0.5 and held down paints at 0.3.
    painter.setOpacity(m_opacity * (isDown() ? 0.6 : 1.0));
    const QPointF c = QRectF(rect()).center();
    QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath path;
    switch (m_symbol) {
    case Symbol::chevronLeft: {
        // A heavy chevron about as tall as a 16-pixel glyph.
        path.moveTo(c + QPointF(3.5, -7));
        path.lineTo(c + QPointF(-3.5, 0));
        path.lineTo(c + QPointF(3.5, 7));
        break;
    }
    case Symbol::cross: {
        pen.setWidthF(2.2);
        // Hover tracking is on only for the cross, so entering and leaving repaint it: full white
        // under the pointer, 75 % otherwise.
        pen.setColor(OnboardingStyle::withOpacity(Qt::white, underMouse() ? 1.0 : 0.75));
        path.moveTo(c + QPointF(-5, -5));
        path.lineTo(c + QPointF(5, 5));
        path.moveTo(c + QPointF(5, -5));
        path.lineTo(c + QPointF(-5, 5));
        break;
    }
    case Symbol::arrowRight: {
        // The disc fills the smaller side: a 40 by 32 widget gets radius 16.
        const double r = std::min(width(), height()) / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(c, r, r);
        if (hasFocus()) {
            // The focus ring: the one place onboarding shows keyboard focus on a button.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(OnboardingStyle::withOpacity(Qt::white, 0.5), 2));
            // Drawn one pixel inside the disc, so the 2-pixel ring stays within the widget.
            painter.drawEllipse(c, r - 1, r - 1);
        }
        // The arrow is black so it shows on the white disc; the shared stroke at the end draws it.
        pen.setColor(Qt::black);
        pen.setWidthF(2.6);
        path.moveTo(c + QPointF(-6, 0));
        path.lineTo(c + QPointF(6, 0));
        path.moveTo(c + QPointF(1, -5.5));
        path.lineTo(c + QPointF(6.5, 0));
        path.lineTo(c + QPointF(1, 5.5));
        break;
    }
    }
    // Every case ends here: the path is only stroked, never filled, so open strokes such as the
    // chevron aren't closed into a solid shape.
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace zelko
