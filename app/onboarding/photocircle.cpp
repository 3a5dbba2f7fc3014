/*
 * Shows the photo step's round picture and turns mouse and drag input on it into reports. Painting
 * draws an 18 % white disc, then either the photo, scaled to fill and clipped to the circle, or
 * the username's initial. A press and release both with the left button inside the widget emit
 * clicked. Drops of images or URLs go to the handler set from outside, whose answer decides
 * whether the drop is accepted.
 */
#include "app/onboarding/photocircle.h"

#include "BumpCore/text.h"
#include "BumpUI/faceview.h"
#include "BumpUI/tokens.h"
#include "app/onboarding/onboardingstyle.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace zelko {

namespace M = OnboardingStyle::Metrics;

namespace {
bool carriesPhoto(const QMimeData *data)
{
    // Any URL list counts, whatever it points to; the drop handler decides whether it really holds
    // a photo.
    return data && (data->hasImage() || data->hasUrls());
}
} // namespace

PhotoCircle::PhotoCircle(QWidget *parent) : QWidget(parent)
{
    setFixedSize(M::photoCircle, M::photoCircle);
    setAcceptDrops(true);
    // Presses stay here instead of reaching the window, which would otherwise start moving itself.
    setAttribute(Qt::WA_NoMousePropagation);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QString PhotoCircle::letterFor(const QString &username)
{
    const QString first = text::initial(username);
    // An empty initial falls back to "?"; "ann" would give "A".
    return first.isEmpty() ? QStringLiteral("?") : text::upper(first);
}

void PhotoCircle::setPhoto(const QImage &photo)
{
    m_photo = photo;
    update();
}

void PhotoCircle::setUsername(const QString &username)
{
    const QString letter = letterFor(username);
    // An unchanged letter skips the repaint, so typing that keeps the initial costs nothing.
    if (letter == m_letter)
        return;
    m_letter = letter;
    update();
}

void PhotoCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(OnboardingStyle::photoDisc());
    painter.drawEllipse(box);
    if (!m_photo.isNull()) {
        // Scale to fill the square, centred: the longer side overflows equally on both ends
        // and the circle cuts it off.
        const QSizeF size
            = QSizeF(m_photo.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // A 256 by 128 photo in the 128 box scales to 256 by 128 and starts at x = -64, so 64
        // pixels are cut off on each side.
        const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
        QPainterPath circle;
        circle.addEllipse(box);
        painter.setClipPath(circle);
        painter.drawImage(target, m_photo);
        return;
    }
    paintInitials(painter, box, m_letter, Tokens::Font::heavy(56), Qt::white);
}

void PhotoCircle::mousePressEvent(QMouseEvent *event)
{
    // A press with another button clears the flag, so its release cannot count as a click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PhotoCircle::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the widget cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}

void PhotoCircle::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting here and on each move is what lets the drop reach dropEvent.
    if (carriesPhoto(event->mimeData()))
        event->acceptProposedAction();
}

void PhotoCircle::dragMoveEvent(QDragMoveEvent *event)
{
    if (carriesPhoto(event->mimeData()))
        event->acceptProposedAction();
}

void PhotoCircle::dropEvent(QDropEvent *event)
{
    // Ignoring the drop tells its source nothing was taken when there is no handler or it refuses
    // the data.
    if (!carriesPhoto(event->mimeData()) || !m_onDrop || !m_onDrop(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

} // namespace zelko
