#pragma once

#include "BumpUI/animator.h"
#include "BumpUI/itemviews.h"
#include "BumpUI/notchmodel.h"

#include <QHash>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include <QMenu>

namespace zelko {

class PhotoCache;

/// The outline of what the strip draws opaque once its animations have settled, in panel
/// coordinates: the slab and each bubble's capsule, tail and stem (not the bubbles' soft
/// shadows).
QPainterPath stripOutline(const NotchModel &model);

/// The root view of the notch panel: the black slab around the notch, the items on both
/// sides, and the bubbles below. Everything it shows comes from the model; it reports pointer
/// movement and context-menu choices through the model's closures, and changes nothing in the
/// model itself. Clicks are not handled here: the notch controller hit-tests them against the
/// model's frames.
///
/// Changes of the model start animations; each step of a running animation repaints, and
/// when nothing animates nothing repaints and no timer runs.
class NotchContentView : public QWidget {
    Q_OBJECT

public:
    /// `photos` may be null: faces then show their gradient and initials only.
    NotchContentView(NotchModel &model, PhotoCache *photos, QWidget *parent = nullptr);
    ~NotchContentView() override;

    NotchModel &model() const { return m_model; }
    /// Draws everything into `painter`, in panel coordinates.
    void paintContent(QPainter &painter);
    /// How many animations of the view are running.
    int runningAnimationCount() const { return m_animator.runningCount(); }
    /// The ids of the bubbles drawn now, leaving ones included, in drawing order.
    QStringList drawnBubbleIds() const;
    /// The context menu that is open, if any.
    QMenu *openMenu() const { return m_menu; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct ItemState;
    struct BubbleState;

    void syncItems();
    void syncBubbles();
    void pruneBubbles();
    void photoChanged(const QUrl &url);
    void reportPointer(std::optional<QPointF> point);
    std::optional<StripLayout::PlacedItem> itemAt(QPointF point) const;
    QImage preparedPhoto(const std::optional<QUrl> &url, double devicePixelRatio);
    QRectF panelRect() const;

    NotchModel &m_model;
    QPointer<PhotoCache> m_photos;
    Animator m_animator;
    std::map<QString, std::unique_ptr<ItemState>> m_items;
    std::map<QString, std::unique_ptr<BubbleState>> m_bubbles;
    QHash<QString, QImage> m_thumbnails;
    bool m_pointerInside = false;
    QPointer<QMenu> m_menu;
};

} // namespace zelko
