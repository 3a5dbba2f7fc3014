/*
 * Answers from flags kept current by one PulseAudio connection rather than by a query per call.
 * Once the context is ready, onState subscribes to source and server events and starts a lookup
 * that each event repeats: server info gives the default source's name, then that source's info
 * sets known and running. drop clears the connection and every flag, after which micInUse asks the
 * fallback and reconnects once the pause has passed.
 */
#include "app/presence/pulsemicrophoneprobe.h"

#include "app/presence/presencelogging.h"

#include <pulse/context.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <chrono>
#include <string>

namespace zelko {

namespace {
// Measured from the start of an attempt, so the server is tried at most once per 30 seconds.
constexpr auto reconnectPause = std::chrono::seconds(30);
}

// The C callbacks get this object's address as userdata; held behind a pointer, it keeps that
// address while the probe lives.
struct PulseMicrophoneProbe::Impl {
    std::unique_ptr<MicrophoneProbe> fallback;
    QByteArray server;
    pa_glib_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    bool ready = false;
    bool known = false; // the default source has been looked up since the connection came up
    bool running = false;
    std::chrono::steady_clock::time_point nextAttempt {};

    void connect()
    {
        // Set before trying, so a failure now or later through onState waits the full pause before
        // micInUse tries again.
        nextAttempt = std::chrono::steady_clock::now() + reconnectPause;
        context = pa_context_new(pa_glib_mainloop_get_api(loop), "zelko presence");
        if (!context)
            return;
        pa_context_set_state_callback(context, &Impl::onState, this);
        const char *address = server.isEmpty() ? nullptr : server.constData();
        // Never start a server of our own: no server means the fallback answers.
        if (pa_context_connect(context, address, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            drop();
    }

    // Safe to call twice. The callbacks are cleared first so the disconnect cannot reach onState,
    // which would call drop again.
    void drop()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        // Disconnecting cancels every pending request, so no callback sees `this` again.
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        // With ready and known false, micInUse asks the fallback until a new connection has been
        // looked up.
        ready = known = running = false;
    }

    void refresh()
    {
        if (pa_operation *op = pa_context_get_server_info(context, &Impl::onServerInfo, this))
            pa_operation_unref(op);
    }

    static void onState(pa_context *c, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            self->ready = true;
            pa_context_set_subscribe_callback(c, &Impl::onEvent, self);
            const auto mask = static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation *op = pa_context_subscribe(c, mask, nullptr, nullptr))
                pa_operation_unref(op);
            // Events report only later changes, so the current default source is looked up once
            // here.
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            qCDebug(lcPresenceEngine) << "sound server connection ended";
            self->drop();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        // Any change of a source or of the server's defaults: look the default source up
        // again. Answers arrive in request order, so the last one is the latest.
        static_cast<Impl *>(userdata)->refresh();
    }

    static void onServerInfo(pa_context *c, const pa_server_info *info, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->known = true;
            self->running = false; // no default input device
            return;
        }
        pa_operation *op = pa_context_get_source_info_by_name(
            c, info->default_source_name, &Impl::onSourceInfo, self);
        if (op)
            pa_operation_unref(op);
    }

    // Called with a source and eol 0, then with no source and eol 1 to end the list.
    static void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (eol < 0) {
            // The default source vanished between the two requests: no input device.
            self->known = true;
            self->running = false;
            return;
        }
        if (!info)
            return; // the end of the list
        self->known = true;
        // A monitor of a sink carries the sink's index, so a running monitor still reads as off.
        self->running
            = info->state == PA_SOURCE_RUNNING && info->monitor_of_sink == PA_INVALID_INDEX;
    }
};

PulseMicrophoneProbe::PulseMicrophoneProbe(
    std::unique_ptr<MicrophoneProbe> fallback, QByteArray server)
    : d(std::make_unique<Impl>())
{
    d->fallback = std::move(fallback);
    d->server = std::move(server);
    d->loop = pa_glib_mainloop_new(nullptr);
    d->connect();
}

PulseMicrophoneProbe::~PulseMicrophoneProbe()
{
    d->drop();
    pa_glib_mainloop_free(d->loop);
}

bool PulseMicrophoneProbe::isConnected() const
{
    return d->ready && d->known;
}

bool PulseMicrophoneProbe::micInUse()
{
    if (isConnected())
        return d->running;
    // A context that exists but is not yet ready is still connecting, so only a dropped one is
    // retried.
    if (!d->context && std::chrono::steady_clock::now() >= d->nextAttempt)
        d->connect();
    return d->fallback && d->fallback->micInUse();
}

} // namespace zelko
