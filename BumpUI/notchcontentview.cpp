/*
 * Keeps one animated state for each strip item and each bubble, mirroring the model: model signals
 * call `syncItems` and `syncBubbles`, which create, retarget or retire these states, and
 * `paintContent` draws whatever values the animations hold at that moment. `m_animator` owns the
 * running animations: each step repaints, and when the animations finish the bubbles whose
 * fade-out has ended are pruned. Faces and bubbles at rest are drawn from cached images, keyed on
 * everything that shapes them, so an idle strip repaints cheaply. The view also forwards pointer
 * movement, context-menu choices and tooltips to the model's closures or to Qt.
 */
#include "BumpUI/notchcontentview.h"

#include "BumpUI/notchshape.h"
#include "BumpUI/photocache.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace zelko {

using namespace Tokens;
using StripLayout::PlacedItem;

/// The animated look of one item.
struct NotchContentView::ItemState {
    // Each value starts at what the model implies now, so an item that appears is shown in its
    // current look without animating in; `photoFade` starts full because only a photo that arrives
    // later fades.
    explicit ItemState(Animator &animator, double scaleNow, double progress, double arcOpacityNow,
                       double hover, QColor ringNow, double awayNow)
        : scale(animator, scaleNow), arcProgress(animator, progress),
          arcOpacity(animator, arcOpacityNow), hoverAmount(animator, hover), ring(animator, ringNow),
          away(animator, awayNow), photoFade(animator, 1.0)
    {
    }
    AnimatedValue<double> scale;
    AnimatedValue<double> arcProgress;
    AnimatedValue<double> arcOpacity;
    AnimatedValue<double> hoverAmount;
    AnimatedValue<QColor> ring;
    AnimatedValue<double> away;
    AnimatedValue<double> photoFade;
    // Set the first time this item has a photo to show. After that, neither `photoChanged` nor
    // `photoFor` restarts the fade, so the fade runs at most once per item.
    bool photoShown = false;

    /// The face drawn into an image, and what it was drawn from: a face at rest is one image.
    struct FaceKey {
        QString id, initials;
        QRgb ring = 0;
        double away = 0, photoOpacity = 0, devicePixelRatio = 0;
        bool unacked = false;
        qint64 photo = 0;
        friend bool operator==(const FaceKey &, const FaceKey &) = default;
    };
    FaceKey faceKey;
    QImage faceImage;

    // Draws `face` with its square's top-left at `origin`, from `faceImage` when possible. `key`
    // must describe `face` exactly, since an equal key reuses the old image.
    template<typename Face>
    void drawFace(QPainter &painter, const Face &face, QPointF origin, const FaceKey &key)
    {
        // A scaled face (hovered, pressed, popping) is drawn as shapes, so it stays sharp.
        if (painter.transform().isScaling()) {
            face.paint(painter, origin);
            return;
        }
        // Room for the dot, which overhangs the face's square.
        constexpr double margin = 3;
        // Redraws only when the key differs. For example, if `side()` were 30, the padded square
        // would be 36 points and, at a ratio of 2, a 72×72 pixel image.
        if (faceImage.isNull() || !(key == faceKey)) {
            const double side = face.side() + 2 * margin;
            faceImage = QImage(QSize(int(std::ceil(side * key.devicePixelRatio)),
                                     int(std::ceil(side * key.devicePixelRatio))),
                               QImage::Format_ARGB32_Premultiplied);
            faceImage.setDevicePixelRatio(key.devicePixelRatio);
            faceImage.fill(Qt::transparent);
            QPainter p(&faceImage);
            face.paint(p, QPointF(margin, margin));
            faceKey = key;
        }
        // The image includes the margin, so it is shifted back by it to put the face's own square
        // at `origin`.
        painter.drawImage(origin - QPointF(margin, margin), faceImage);
    }
};

/// The animated look of one bubble.
struct NotchContentView::BubbleState {
    // `presence` starts at 0; the creator either animates it in or jumps it to 1.
    BubbleState(Animator &animator, const BubblePlacement &placement, BubbleParts partsNow)
        : frame(animator, placement.frame), tailX(animator, placement.tailX), presence(animator, 0.0),
          textProgress(animator, 1.0), parts(std::move(partsNow)), row(placement.row)
    {
    }
    AnimatedValue<QRectF> frame;
    AnimatedValue<double> tailX;
    /// 0 absent, 1 fully shown: the fade (and, for a growing entry, the scale) of insertion
    /// and removal.
    AnimatedValue<double> presence;
    AnimatedValue<double> textProgress;
    BubbleParts parts;
    std::optional<BubbleParts> previousParts;
    int row;
    // Set once the model no longer has this bubble; it stays drawn while `presence` fades to 0 and
    // is erased by `pruneBubbles` after that.
    bool leaving = false;
    /// Enters by growing from its top centre as well as fading in.
    bool grows = false;

    /// The bubble drawn into an image, and what it was drawn from.
    QImage image;
    // Cache of the rendered bubble: `imageOffset` comes from `BubbleView::render`, and
    // `imageView`, `imageSize` and `imageRatio` record what it was rendered from.
    QPointF imageOffset;
    std::optional<BubbleView> imageView;
    QSizeF imageSize;
    double imageRatio = 0;
};

namespace {
struct Flags {
    bool hovered, pressed, popped;
    double progress;
};

// Reads one item's feedback flags from the model; hold progress counts only for the pressed item,
// so every other item's arc reads 0.
Flags flagsFor(const NotchModel &model, const QString &id)
{
    const bool pressed = model.pressed() == id;
    return {model.hoveredId() == id, pressed, model.popped() == id,
            pressed ? model.holdProgress() : 0.0};
}

// A constant-speed animation, used so the hold arc tracks elapsed time.
Motion::Animation linear(double seconds)
{
    return {seconds, QEasingCurve(QEasingCurve::Linear)};
}

QRectF slabRect(const NotchModel &model)
{
    return QRectF(QPointF(model.formX(), 0), model.formSize());
}

const NotchShape slabShape { Shape::ear, Shape::bottomRadius };

/// A bubble whose capsule fills `frame`, its tail over `tailX`. The stem follows the capsule
/// as it moves between rows: it always reaches up to just below the notch.
BubbleView placedBubble(
    BubbleParts parts, int row, const QRectF &frame, double tailX, double notchHeight)
{
    BubbleView view { std::move(parts), row, tailX - frame.center().x() };
    // The stem runs from just below the notch (notch height plus the gap) to the capsule's top,
    // overlapping by one point. For example, if notch height plus gap were 40, a capsule top at 80
    // gives a stem of 41, while a capsule top at 40 gives 1, which counts as no stem.
    const double stem = frame.top() - (notchHeight + Bubble::gap) + 1;
    view.stemHeightNow = stem > 1 + 1e-6 ? stem : 0.0;
    return view;
}
} // namespace

// Unites the slab with each bubble's outline at the model's target placements, not the animated
// ones, so it matches the settled picture; the bubbles are built with empty parts.
QPainterPath stripOutline(const NotchModel &model)
{
    QPainterPath outline = slabShape.path(slabRect(model));
    for (const auto &[id, placement] : model.bubblePlacements()) {
        const BubbleView view = placedBubble(
            {}, placement.row, placement.frame, placement.tailX, model.notchHeight());
        outline = outline.united(view.outline(placement.frame));
    }
    return outline;
}

NotchContentView::NotchContentView(NotchModel &model, PhotoCache *photos, QWidget *parent)
    : QWidget(parent), m_model(model), m_photos(photos)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    // Every animation step schedules a repaint; with nothing running, nothing repaints.
    connect(&m_animator, &Animator::stepped, this, qOverload<>(&QWidget::update));
    // A finished animation may be a leaving bubble's fade-out, so those are erased here.
    connect(&m_animator, &Animator::finished, this, [this] {
        pruneBubbles();
        update();
    });

    auto items = [this] {
        syncItems();
        update();
    };
    auto bubbles = [this] {
        syncBubbles();
        update();
    };
    auto both = [this] {
        syncItems();
        syncBubbles();
        update();
    };
    // Friend and bubble changes can alter both the placed items and the bubbles, so both are
    // synced; pointer and hold changes touch only item feedback, and notch or window geometry only
    // bubble placement.
    connect(&m_model, &NotchModel::friendsChanged, this, both);
    connect(&m_model, &NotchModel::bubblesChanged, this, both);
    connect(&m_model, &NotchModel::myStateChanged, this, items);
    connect(&m_model, &NotchModel::hoveredIdChanged, this, items);
    connect(&m_model, &NotchModel::pressedChanged, this, items);
    connect(&m_model, &NotchModel::holdProgressChanged, this, items);
    connect(&m_model, &NotchModel::poppedChanged, this, items);
    connect(&m_model, &NotchModel::notchWidthChanged, this, bubbles);
    connect(&m_model, &NotchModel::notchHeightChanged, this, bubbles);
    connect(&m_model, &NotchModel::windowSizeChanged, this, bubbles);
    // The initial and photo URL are read straight from the model in `paintContent`, so a repaint
    // is enough.
    connect(&m_model, &NotchModel::myInitialChanged, this, qOverload<>(&QWidget::update));
    connect(&m_model, &NotchModel::myPhotoURLChanged, this, qOverload<>(&QWidget::update));
    if (m_photos)
        connect(m_photos, &PhotoCache::changed, this, &NotchContentView::photoChanged);

    // The first sync creates every state; the presence jump below cancels the fade-in
    // `syncBubbles` started for the bubbles present at construction.
    syncItems();
    syncBubbles();
    // What is there at the start is simply shown.
    for (auto &[id, bubble] : m_bubbles)
        bubble->presence.jumpTo(1.0);
}

// Members are destroyed in reverse order of declaration, so without these clears the maps would
// outlive nothing but would still be destroyed after `m_animator`; clearing first keeps the
// animations' owner alive while they are deleted.
NotchContentView::~NotchContentView()
{
    // The animated values delete their animations; do it before the animator goes.
    m_items.clear();
    m_bubbles.clear();
}

QRectF NotchContentView::panelRect() const
{
    return QRectF(QPointF(0, 0), m_model.windowSize());
}

// Rebuilds `m_items` in the model's order. Each existing state is moved over and retargeted, a new
// id gets a fresh state, a repeated id keeps its first entry, and states for ids no longer placed
// are destroyed with `previous` on return.
void NotchContentView::syncItems()
{
    std::map<QString, std::unique_ptr<ItemState>> previous;
    previous.swap(m_items);
    for (const PlacedItem &item : m_model.placedItems()) {
        if (m_items.count(item.id))
            continue;
        const Flags flags = flagsFor(m_model, item.id);
        const Scaled scaled{flags.hovered, flags.pressed, flags.popped};
        std::optional<PresenceState> state;
        if (item.kind == PlacedItem::Kind::face)
            state = m_model.friends()[size_t(item.friendIndex)].state;
        else if (item.kind == PlacedItem::Kind::me)
            state = m_model.myState();
        // Tool items have no presence state: their ring stays an invalid colour and is never
        // animated.
        const QColor ring = state ? Color::ring(*state) : QColor();
        // Only a friend shown as away dims; the own item always gets 0.
        const double away = item.kind == PlacedItem::Kind::face && state == PresenceState::away ? 1 : 0;

        auto found = previous.find(item.id);
        if (found == previous.end()) {
            m_items.emplace(item.id, std::make_unique<ItemState>(
                                         m_animator, scaled.scale(), flags.progress,
                                         flags.pressed ? 1.0 : 0.0, flags.hovered ? 1.0 : 0.0, ring, away));
            continue;
        }
        ItemState &st = *found->second;
        // The duration depends on the state being entered, e.g. a press moves faster than settling
        // back to rest.
        st.scale.animateTo(scaled.scale(), Motion::anim(scaled.duration()));
        // The arc fills in exactly the hold time, and vanishes at once when the press ends.
        if (flags.progress > 0)
            st.arcProgress.animateTo(flags.progress, linear(Hover::holdSeconds));
        else
            st.arcProgress.jumpTo(0.0);
        // The arc fades in and out over 0.12 s, independent of its fill.
        st.arcOpacity.animateTo(flags.pressed ? 1.0 : 0.0, Motion::anim(0.12));
        // Only tool items are drawn with a hover amount, so only theirs is animated.
        if (item.kind == PlacedItem::Kind::plus || item.kind == PlacedItem::Kind::gear)
            st.hoverAmount.animateTo(flags.hovered ? 1.0 : 0.0, Motion::anim(0.2));
        if (state) {
            st.ring.animateTo(ring, Motion::anim(Motion::ring));
            st.away.animateTo(away, Motion::anim(Motion::ring));
        }
        // Moves the state out of `previous`, so it survives the return.
        m_items.emplace(item.id, std::move(found->second));
    }
}

// Reconciles bubble states with the model's placements. A new bubble fades in, and grows unless
// reduced motion is on; an existing one glides to its new frame and tail and cross-fades changed
// text; a bubble that vanished fades out and is kept until that ends.
void NotchContentView::syncBubbles()
{
    const BubblePlacements placements = m_model.bubblePlacements();
    // Read once per rebuild: a change of the desktop's setting applies from the next one.
    const bool reduced = Motion::reduceMotion();
    const Motion::Animation layer = Motion::anim(Motion::bubbleEnter);

    for (const auto &[id, placement] : placements) {
        const std::optional<BubbleParts> parts = m_model.bubbleParts(id);
        if (!parts)
            continue;
        auto found = m_bubbles.find(id);
        if (found == m_bubbles.end()) {
            auto state = std::make_unique<BubbleState>(m_animator, placement, *parts);
            state->grows = !reduced;
            state->presence.animateTo(1.0, layer);
            m_bubbles.emplace(id, std::move(state));
            continue;
        }
        BubbleState &st = *found->second;
        // A bubble that comes back while fading out fades in again from its current presence,
        // without growing.
        if (st.leaving) {
            st.leaving = false;
            st.grows = false;
            st.presence.animateTo(1.0, layer);
        }
        st.frame.animateTo(placement.frame, layer);
        st.tailX.animateTo(placement.tailX, layer);
        st.row = placement.row;
        if (!(st.parts == *parts)) {
            // The text changes in place: cross-fade the old into the new.
            st.previousParts = st.parts;
            st.parts = *parts;
            // Restarts the cross-fade from 0 even if an earlier one was still running;
            // `previousParts` keeps only the most recent old text.
            st.textProgress.jumpTo(0.0);
            st.textProgress.animateTo(1.0, layer);
        }
    }
    // A bubble counts as gone when it has no placement or no parts in the model.
    for (auto &[id, st] : m_bubbles) {
        if (placements.count(id) && m_model.bubbleParts(id))
            continue;
        if (!st->leaving) {
            st->leaving = true;
            st->grows = false;
            st->presence.animateTo(0.0, layer);
        }
    }
    // Drops any leaving bubble whose presence animation is not running.
    pruneBubbles();
}

void NotchContentView::pruneBubbles()
{
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        // Erasing through the returned iterator keeps the loop valid.
        if (it->second->leaving && !it->second->presence.isRunning())
            it = m_bubbles.erase(it);
        else
            ++it;
    }
}

void NotchContentView::photoChanged(const QUrl &url)
{
    // A change without a loaded image only repaints; faces keep showing their initials.
    if (!m_photos || !m_photos->loadedImage(url)) {
        update();
        return;
    }
    // A photo that arrives while its face is on screen fades in.
    for (const PlacedItem &item : m_model.placedItems()) {
        std::optional<QUrl> itemUrl;
        if (item.kind == PlacedItem::Kind::face)
            itemUrl = m_model.friends()[size_t(item.friendIndex)].photoURL;
        else if (item.kind == PlacedItem::Kind::me)
            itemUrl = m_model.myPhotoURL();
        const auto st = m_items.find(item.id);
        // Matches only items whose URL equals `url` and that have not shown a photo yet; an item
        // with no URL never matches.
        if (itemUrl != url || st == m_items.end() || st->second->photoShown)
            continue;
        st->second->photoShown = true;
        // Fades the new photo in from nothing over the ring's duration.
        st->second->photoFade.jumpTo(0.0);
        st->second->photoFade.animateTo(1.0, Motion::anim(Motion::ring));
    }
    update();
}

QImage NotchContentView::preparedPhoto(const std::optional<QUrl> &url, double devicePixelRatio)
{
    if (!url || !m_photos)
        return {};
    const std::optional<QImage> photo = m_photos->image(*url);
    if (!photo)
        return {};
    // Thumbnails are cached per URL and device pixel ratio, so the same photo on a screen of
    // another density is prepared separately.
    const QString key = url->toString() + QLatin1Char('@') + QString::number(devicePixelRatio);
    auto found = m_thumbnails.constFind(key);
    if (found != m_thumbnails.cend())
        return *found;
    const QImage prepared = PhotoView::prepare(*photo, Strip::face, devicePixelRatio);
    m_thumbnails.insert(key, prepared);
    return prepared;
}

void NotchContentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintContent(painter);
}

// Paints in order: slab, items, then bubbles on top. Nothing here changes the model.
void NotchContentView::paintContent(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Ratios below 1 are raised to 1 for the face and bubble images.
    const double dpr = std::max(1.0, painter.device()->devicePixelRatioF());

    // The slab, clipped to the notch shape; its notch gap sits at the panel's centre.
    painter.fillPath(slabShape.path(slabRect(m_model)), Color::slab());

    const std::vector<Friend> &friends = m_model.friends();
    for (const PlacedItem &item : m_model.placedItems()) {
        const auto found = m_items.find(item.id);
        if (found == m_items.end())
            continue;
        ItemState &st = *found->second;
        const QPointF centre = item.frame.center();
        // Each item is scaled about its own centre, e.g. a scale of 1.1 grows it evenly in all
        // directions; save and restore keep the scale, and any opacity set below, from leaking to
        // the next item.
        painter.save();
        painter.translate(centre);
        const double scale = st.scale.value();
        painter.scale(scale, scale);
        painter.translate(-centre);

        const QPointF faceOrigin = centre - QPointF(Strip::slot / 2, Strip::slot / 2);
        // A photo already available at the item's first paint counts as shown at full opacity, so
        // it does not fade in.
        auto photoFor = [&](const std::optional<QUrl> &url, double *opacity) {
            QImage photo = preparedPhoto(url, dpr);
            if (!photo.isNull() && !st.photoShown) {
                st.photoShown = true;
                st.photoFade.jumpTo(1.0);
            }
            *opacity = st.photoFade.value();
            return photo;
        };
        switch (item.kind) {
        case PlacedItem::Kind::face: {
            const Friend &person = friends[size_t(item.friendIndex)];
            HoldArc::paint(painter, centre, st.arcProgress.value(), st.arcOpacity.value());
            // The dot hides while the friend shows a bubble.
            FaceView face(person, Strip::face, true,
                          person.hasUnackedBump && !m_model.bubbles().count(person.id()));
            face.ringColour = st.ring.value();
            face.awayAmount = st.away.value();
            face.photo = photoFor(person.photoURL, &face.photoOpacity);
            // The key carries every value the face was built from, so any change in ring, away
            // amount, photo or fade redraws the cached image.
            st.drawFace(painter, face, faceOrigin,
                        {person.id(), person.initials(), face.ringColour.rgba(), face.awayAmount,
                         face.photoOpacity, dpr, face.unacked, face.photo.cacheKey()});
            break;
        }
        case PlacedItem::Kind::me: {
            HoldArc::paint(painter, centre, st.arcProgress.value(), st.arcOpacity.value());
            MeFace me(m_model.myState(), m_model.myInitial(), m_model.myPhotoURL(), Strip::face);
            me.ringColour = st.ring.value();
            me.photo = photoFor(me.photoURL, &me.photoOpacity);
            st.drawFace(painter, me, faceOrigin,
                        {QString(), me.initial, me.ringColour.rgba(), 0, me.photoOpacity, dpr,
                         false, me.photo.cacheKey()});
            break;
        }
        case PlacedItem::Kind::plus:
        case PlacedItem::Kind::gear: {
            const bool plus = item.kind == PlacedItem::Kind::plus;
            // The plus is drawn at 12 points and the gear at 11.
            ToolItem tool{plus ? ToolSymbol::plus : ToolSymbol::gear, plus ? 12.0 : 11.0,
                          plus ? QStringLiteral("invite someone") : QStringLiteral("settings"),
                          st.hoverAmount.value()};
            // The opacity covers the hold arc too.
            painter.setOpacity(painter.opacity() * tool.opacity());
            HoldArc::paint(painter, centre, st.arcProgress.value(), st.arcOpacity.value());
            tool.paint(painter, centre);
            break;
        }
        }
        painter.restore();
    }

    // Bubbles over the slab, in ascending order of their ids.
    for (auto &[id, st] : m_bubbles) {
        const QRectF frame = st->frame.value();
        // Presence is clamped to 0–1 before use as opacity and growth; a bubble at 0 is skipped.
        const double presence = std::clamp(st->presence.value(), 0.0, 1.0);
        if (presence <= 0)
            continue;
        BubbleView view
            = placedBubble(st->parts, st->row, frame, st->tailX.value(), m_model.notchHeight());
        view.previousParts = st->previousParts;
        view.textProgress = st->textProgress.value();

        painter.save();
        painter.setOpacity(presence);
        if (st->grows && presence < 1) {
            // Grows linearly from `bubbleFromScale` to 1 about the capsule's top centre; e.g. with
            // a from-scale of 0.8 and presence 0.5, the scale is 0.9.
            const double scale = Motion::bubbleFromScale + (1 - Motion::bubbleFromScale) * presence;
            const QPointF anchor(frame.center().x(), frame.top());
            painter.translate(anchor);
            painter.scale(scale, scale);
            painter.translate(-anchor);
        }
        // The growth is applied by the painter, so it does not re-render; a changed view, frame
        // size or ratio does, which includes each step of a resize or text cross-fade.
        if (st->image.isNull() || st->imageView != view || st->imageSize != frame.size() ||
            st->imageRatio != dpr) {
            st->image = view.render(frame.size(), dpr, &st->imageOffset);
            st->imageView = view;
            st->imageSize = frame.size();
            st->imageRatio = dpr;
        }
        painter.drawImage(frame.topLeft() + st->imageOffset, st->image);
        painter.restore();
    }
}

// Ids in map order, which is also the drawing order.
QStringList NotchContentView::drawnBubbleIds() const
{
    QStringList ids;
    for (const auto &[id, st] : m_bubbles)
        ids << id;
    return ids;
}

// A point inside the panel is forwarded each time; a point outside it, or none, sends a single
// `nullopt` after the pointer was inside.
void NotchContentView::reportPointer(std::optional<QPointF> point)
{
    if (point && panelRect().contains(*point)) {
        m_pointerInside = true;
        if (const auto &handler = m_model.onPointer())
            handler(point);
        return;
    }
    // Leaving is reported once.
    if (!m_pointerInside)
        return;
    m_pointerInside = false;
    if (const auto &handler = m_model.onPointer())
        handler(std::nullopt);
}

void NotchContentView::mouseMoveEvent(QMouseEvent *event)
{
    reportPointer(event->position());
    QWidget::mouseMoveEvent(event);
}

void NotchContentView::enterEvent(QEnterEvent *event)
{
    reportPointer(event->position());
    QWidget::enterEvent(event);
}

void NotchContentView::leaveEvent(QEvent *event)
{
    reportPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

// The first placed item whose frame contains `point`, in model order.
std::optional<PlacedItem> NotchContentView::itemAt(QPointF point) const
{
    for (const PlacedItem &item : m_model.placedItems()) {
        if (item.frame.contains(point))
            return item;
    }
    return std::nullopt;
}

// Only faces and the own item have a menu; elsewhere the event is ignored so it can propagate.
// Opening one closes the previous menu, and each menu deletes itself once closed.
void NotchContentView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto item = itemAt(event->pos());
    if (!item || (item->kind != PlacedItem::Kind::face && item->kind != PlacedItem::Kind::me)) {
        event->ignore();
        return;
    }
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions fire later, so the model is held weakly and each closure is checked before it is
    // called.
    QPointer<NotchModel> model(&m_model);
    if (item->kind == PlacedItem::Kind::face) {
        // The friend is copied, so the remove action still names this person if the friend list
        // changes before it fires.
        const Friend person = m_model.friends()[size_t(item->friendIndex)];
        menu->addAction(tr("remove @%1\u2026").arg(person.username), this, [model, person] {
            if (model && model->onRemove())
                model->onRemove()(person);
        });
    } else {
        menu->addAction(tr("invite someone\u2026"), this, [model] {
            if (model && model->onInvite())
                model->onInvite()();
        });
        menu->addAction(tr("settings\u2026"), this, [model] {
            if (model && model->onSettings())
                model->onSettings()();
        });
    }
    m_menu = menu;
    menu->popup(event->globalPos());
    event->accept();
}

// Tooltip events are always consumed here: faces get no tooltip and hide any shown one, and other
// items show their text, which hides once the pointer leaves the item's frame.
bool NotchContentView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto item = itemAt(help->pos());
        QString text;
        if (item && item->kind == PlacedItem::Kind::me)
            text = meItemHelp(m_model.myState());
        else if (item && item->kind == PlacedItem::Kind::plus)
            text = QStringLiteral("invite someone");
        else if (item && item->kind == PlacedItem::Kind::gear)
            text = QStringLiteral("settings");
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this, item->frame.toAlignedRect());
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace zelko
