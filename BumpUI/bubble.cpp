/*
 * Turns bubbles into display parts and places them in rows under the notch. Equality compares only
 * the fields each kind uses, and word text compares up to canonical equivalence. makeBubbleParts
 * picks an emoji and a text by kind and event, and bubbleWidth measures them with the bubble
 * fonts. placeBubbles centres each bubble over its item's frame, clamps it into the window and
 * puts it in the first row whose last bubble ends far enough to the left.
 */
#include "BumpUI/bubble.h"

#include "BumpCore/text.h"
#include "BumpUI/tokens.h"

#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zelko {

bool operator==(const Bubble &a, const Bubble &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    // Only the field the kind uses is compared; two soon bubbles compare equal whatever else they
    // hold.
    switch (a.m_kind) {
    case Bubble::Kind::will:
    case Bubble::Kind::event:
        return a.m_event == b.m_event;
    case Bubble::Kind::word:
        return text::canonicallyEqual(a.m_text, b.m_text);
    case Bubble::Kind::soon:
        return true;
    }
    return false;
}

namespace {
const QString middleDot = QStringLiteral(" \u00B7 ");
const QString wavingHand = QStringLiteral("\U0001F44B");

BubbleParts plain(QString text)
{
    return {std::nullopt, std::move(text), false};
}

BubbleParts eventParts(InlineEvent event)
{
    switch (event) {
    case InlineEvent::sent:
        return plain(QStringLiteral("sent \u2713"));
    case InlineEvent::sentQuietly:
        return plain(QStringLiteral("lands quietly"));
    case InlineEvent::held:
        return plain(QStringLiteral("held \u23F3"));
    case InlineEvent::bumpedYou:
        return {wavingHand, QStringLiteral("bump back"), false};
    case InlineEvent::arrived:
        return {QStringLiteral("\U0001F440"), QStringLiteral("is here!"), false};
    case InlineEvent::missed:
        return {QStringLiteral("\U0001F4A8"), QStringLiteral("missed"), false};
    case InlineEvent::joined:
        return {QStringLiteral("\u2728"), QStringLiteral("joined!"), false};
    case InlineEvent::addedYou:
        return {wavingHand, QStringLiteral("added you"), false};
    }
    return plain(QString());
}

// For a will bubble, bumpedYou shows the bump-back prompt, and quietly or held add a dotted
// suffix: name "sam" and held give "bump sam · held". Every other event shows just "bump sam".
BubbleParts willParts(InlineEvent event, const QString &name)
{
    const QString bump = QStringLiteral("bump ") + name;
    switch (event) {
    case InlineEvent::sentQuietly:
        return plain(bump + middleDot + QStringLiteral("quietly"));
    case InlineEvent::held:
        return plain(bump + middleDot + QStringLiteral("held"));
    case InlineEvent::bumpedYou:
        return {wavingHand, QStringLiteral("bump back"), false};
    case InlineEvent::sent:
    case InlineEvent::arrived:
    case InlineEvent::missed:
    case InlineEvent::joined:
    case InlineEvent::addedYou:
        return plain(bump);
    }
    return plain(bump);
}
} // namespace

BubbleParts makeBubbleParts(const Bubble &bubble, const Friend *withFriend)
{
    switch (bubble.kind()) {
    case Bubble::Kind::word:
        return plain(bubble.text());
    case Bubble::Kind::soon:
        return {std::nullopt, QStringLiteral("hold to talk \u00B7 soon"), true};
    case Bubble::Kind::event:
        return eventParts(bubble.inlineEvent());
    case Bubble::Kind::will:
        // Without a matching friend the name is empty, which gives "bump " with a trailing space.
        return willParts(bubble.inlineEvent(), withFriend ? withFriend->shortName() : QString());
    }
    return plain(QString());
}

double measureTextWidth(const QString &text, const QFont &font)
{
    const double w = QFontMetricsF(font).horizontalAdvance(text);
    // Rounds the advance up to the next half unit: 37.2 becomes 37.5 and 37.6 becomes 38.
    return std::ceil(2 * w) / 2;
}

double bubbleWidth(const BubbleParts &parts)
{
    // The text plus padding on both sides; an emoji adds its own width and the gap.
    double width = measureTextWidth(parts.text, Tokens::Font::nsHeavy(Tokens::Bubble::text)) +
                   2 * Tokens::Bubble::padH;
    if (parts.emoji)
        width += measureTextWidth(*parts.emoji, Tokens::Font::emoji(Tokens::Bubble::emoji)) +
                 Tokens::Bubble::emojiGap;
    return width;
}

BubblePlacements placeBubbles(const Bubbles &bubbles, const std::vector<Friend> &friends,
                              const ItemFrames &frames, double notchHeight, double windowWidth,
                              const BubbleWidthFunction &width)
{
    struct Entry {
        const QString *id;
        const Bubble *bubble;
        double midX;
    };
    std::vector<Entry> entries;
    // Bubbles whose id has no frame are skipped and get no placement.
    for (const auto &[id, bubble] : bubbles) {
        const auto frame = frames.find(id);
        if (frame != frames.end())
            entries.push_back({&id, &bubble, frame->second.center().x()});
    }
    // Stable, so equal centres keep the ids' ascending order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.midX < b.midX; });

    using namespace Tokens::Bubble;
    std::array<double, maxRows> rowEnds;
    // Each row starts out ending at minus infinity, so an empty row takes any bubble.
    rowEnds.fill(-std::numeric_limits<double>::infinity());
    BubblePlacements placements;
    for (const Entry &entry : entries) {
        // A linear search finds the friend whose short name fills a will bubble.
        const auto match = std::find_if(friends.begin(), friends.end(),
                                        [&](const Friend &f) { return f.id() == *entry.id; });
        const BubbleParts parts =
            makeBubbleParts(*entry.bubble, match == friends.end() ? nullptr : &*match);
        const double w = width(parts);
        double x = entry.midX - w / 2;
        // Clamps against the left inset first, then the right. With window 400, inset 8 and w 100:
        // midX 30 gives -20, raised to 8; midX 380 gives 330, lowered to 292. A bubble wider than
        // the window less both insets ends left of the inset, because the right clamp wins.
        if (x <= edgeInset)
            x = edgeInset;
        if (windowWidth - edgeInset - w < x)
            x = windowWidth - edgeInset - w;
        // The last row takes any bubble that fits no earlier row, even when it overlaps the bubble
        // before it.
        int index = maxRows - 1;
        for (int row = 0; row < maxRows - 1; ++row) {
            // A row takes the bubble when x lies more than rowGap past that row's last end. For
            // example, with rowGap 6 and an end at 120, x must exceed 126.
            if (x > rowEnds[size_t(row)] + rowGap) {
                index = row;
                break;
            }
        }
        rowEnds[size_t(index)] = x + w;
        // Rows stack downward from notchHeight plus gap in steps of rowPitch; the stored row
        // number counts from 1.
        placements[*entry.id] = {QRectF(x, notchHeight + gap + rowPitch * index, w, height),
                                 index + 1, entry.midX};
    }
    return placements;
}

} // namespace zelko
