#pragma once

#include "app/onboarding/onboardingmodel.h"
#include "platform/async.h"
#include "support/virtualtime.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <tuple>
#include <vector>

namespace zelko::test {

/// One asynchronous service of a fake `OnboardingServices`: records each call's arguments and
/// leaves it pending until the test answers it (oldest first) with `resolve` or `fail`.
template<typename T, typename... Args> class FakeCall {
public:
    std::vector<std::tuple<Args...>> calls;

    std::function<QCoro::Task<T>(Args...)> closure()
    {
        return [this](Args... args) { return call(std::move(args)...); };
    }

    std::size_t pendingCount() const { return m_pending.size(); }

    template<typename... V> void resolve(V &&...value)
    {
        ASSERT_FALSE(m_pending.empty()) << "no call is waiting for an answer";
        auto promise = m_pending.front();
        m_pending.pop_front();
        promise.resolve(std::forward<V>(value)...);
    }

    template<typename E> void fail(E error)
    {
        ASSERT_FALSE(m_pending.empty()) << "no call is waiting for an answer";
        auto promise = m_pending.front();
        m_pending.pop_front();
        promise.reject(std::move(error));
    }

private:
    QCoro::Task<T> call(Args... args)
    {
        calls.emplace_back(std::move(args)...);
        Promise<T> promise;
        m_pending.push_back(promise);
        return wait(promise.future());
    }

    static QCoro::Task<T> wait(Future<T> future)
    {
        if constexpr (std::is_void_v<T>)
            co_await future;
        else
            co_return co_await future;
    }

    std::deque<Promise<T>> m_pending;
};

/// The nine services, faked: the asynchronous ones wait for the test, `hasFriends` answers
/// `friends`, `done` counts and then runs `onDone`.
struct FakeServices {
    FakeCall<void, QString, QString, QString, QString> signUp;
    FakeCall<void, QString, QString> signIn;
    FakeCall<UsernameAvailability, QString> usernameAvailable;
    FakeCall<RedeemResult, QString> redeem;
    FakeCall<void, QByteArray> uploadPhoto;
    FakeCall<QUrl> createInviteLink;
    FakeCall<std::optional<QString>, QString> requestFriend;
    bool friends = false;
    int doneCount = 0;
    std::function<void()> onDone;

    OnboardingServices services();
};

/// What the model put on the clipboard and what the photo picker will answer.
struct FakeDesktop {
    std::vector<QString> clipboard;
    std::optional<QString> nextChoice;
    int chooserOpened = 0;

    OnboardingDesktop desktop();
};

/// A model over fakes, in virtual time.
struct ModelFixture {
    explicit ModelFixture(std::optional<QString> code = std::nullopt);

    VirtualTime time;
    FakeServices fake;
    FakeDesktop desktop;
    std::unique_ptr<OnboardingModel> model;
};

/// An image of `size` filled with `colour`.
QImage filled(QSize size, QColor colour);
/// Whether two colours are within `tolerance` on each channel (JPEG is lossy).
bool near(QColor a, QColor b, int tolerance = 40);

} // namespace zelko::test
