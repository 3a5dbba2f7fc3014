#pragma once

#include "BumpCore/modeltypes.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelko {

/// What one item says in its bubble.
class Bubble {
public:
    enum class Kind { will, event, word, soon };

    /// What a click on this friend will do, shown while the face is held down.
    static Bubble will(InlineEvent event) { return Bubble(Kind::will, event, {}); }
    /// Something that happened for this item.
    static Bubble event(InlineEvent event) { return Bubble(Kind::event, event, {}); }
    /// A plain label.
    static Bubble word(QString text) { return Bubble(Kind::word, InlineEvent::sent, std::move(text)); }
    /// The label of the press-and-hold gesture, which does nothing yet.
    static Bubble soon() { return Bubble(Kind::soon, InlineEvent::sent, {}); }

    Kind kind() const { return m_kind; }
    /// The event of `will` and `event`.
    InlineEvent inlineEvent() const { return m_event; }
    /// The text of `word`.
    const QString &text() const { return m_text; }

    /// Same case and equal payloads (texts up to canonical equivalence).
    friend bool operator==(const Bubble &a, const Bubble &b);

private:
    Bubble(Kind kind, InlineEvent event, QString text) : m_kind(kind), m_event(event), m_text(std::move(text)) {}
    Kind m_kind;
    InlineEvent m_event;
    QString m_text;
};

/// What one bubble shows.
struct BubbleParts {
    std::optional<QString> emoji;
    QString text;
    /// Drawn in the dim colour instead of the text colour.
    bool dim = false;
    friend bool operator==(const BubbleParts &, const BubbleParts &) = default;
};

/// Where one bubble is drawn, in panel coordinates.
struct BubblePlacement {
    QRectF frame;
    /// 1 for the row nearest the notch, up to 3.
    int row = 1;
    /// The x of the centre of the bubble's item, where the tail points.
    double tailX = 0;
    friend bool operator==(const BubblePlacement &, const BubblePlacement &) = default;
};

using Bubbles = std::map<QString, Bubble>;
using ItemFrames = std::map<QString, QRectF>;
using BubblePlacements = std::map<QString, BubblePlacement>;

/// The parts of `bubble`; `withFriend` supplies the name of `will` texts.
BubbleParts makeBubbleParts(const Bubble &bubble, const Friend *withFriend);
/// The width of `text` on one line in `font`, rounded up to the next half point.
double measureTextWidth(const QString &text, const QFont &font);
/// The width of the capsule that shows `parts`.
double bubbleWidth(const BubbleParts &parts);

using BubbleWidthFunction = std::function<double(const BubbleParts &)>;
/// Places each bubble whose item has a frame into one of three rows below the notch. Bubbles
/// are taken left to right; each takes the first row where it starts more than the row gap
/// after the previous bubble of that row ends, else the third.
BubblePlacements placeBubbles(const Bubbles &bubbles, const std::vector<Friend> &friends,
                              const ItemFrames &frames, double notchHeight, double windowWidth,
                              const BubbleWidthFunction &width = bubbleWidth);

} // namespace zelko
