// One full repaint of a busy strip: 12 friends and 6 bubbles, offscreen at two device pixels
// per point, the way a high-density screen draws it. Target: under 4 ms.
#include "BumpUI/notchcontentview.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace zelko;

/// A busy strip: 12 friends in every state, one hovered, six bubbles across the rows.
std::unique_ptr<NotchModel> busyModel()
{
    std::vector<Friend> friends;
    for (int i = 0; i < 12; ++i) {
        const auto presence = allPresenceStates[size_t(i) % allPresenceStates.size()];
        friends.emplace_back(QStringLiteral("friend-%1").arg(i), QStringLiteral("user%1").arg(i),
                             QStringLiteral("Friend Number%1").arg(i), presence, i % 5 == 0, std::nullopt);
    }
    auto model = std::make_unique<NotchModel>(friends);
    model->setWindowSize(model->neededWindowSize());
    model->setHoveredId(QStringLiteral("friend-3"));
    model->setBubble(QStringLiteral("friend-0"), Bubble::event(InlineEvent::arrived));
    model->setBubble(QStringLiteral("friend-1"), Bubble::will(InlineEvent::held));
    model->setBubble(QStringLiteral("friend-2"), Bubble::event(InlineEvent::sent));
    model->setBubble(QStringLiteral("friend-9"), Bubble::soon());
    model->setBubble(QStringLiteral("friend-10"), Bubble::event(InlineEvent::bumpedYou));
    model->setBubble(QStringLiteral("me"), Bubble::word(QStringLiteral("focus")));
    return model;
}

QImage canvas(const NotchModel &model)
{
    QImage image(model.windowSize().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    return image;
}

void BM_FullRepaintTwelveFriendsSixBubbles(benchmark::State &state)
{
    const auto model = busyModel();
    NotchContentView view(*model, nullptr);
    view.resize(model->windowSize().toSize());
    QImage image = canvas(*model);
    for (auto _ : state) {
        // Cleared as a backing store is; QImage::fill would hand this to a thread pool.
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
        QPainter painter(&image);
        view.paintContent(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FullRepaintTwelveFriendsSixBubbles)->Unit(benchmark::kMillisecond);

/// The first paint of a new view, which draws every face and bubble from scratch: the cost of
/// a frame in which everything animates at once.
void BM_FirstPaintTwelveFriendsSixBubbles(benchmark::State &state)
{
    const auto model = busyModel();
    QImage image = canvas(*model);
    for (auto _ : state) {
        NotchContentView view(*model, nullptr);
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
        QPainter painter(&image);
        view.paintContent(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FirstPaintTwelveFriendsSixBubbles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
