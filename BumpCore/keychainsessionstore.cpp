#include "BumpCore/keychainsessionstore.h"

#include "BumpCore/accountlogging.h"

#include <libsecret/secret.h>

namespace zelko {

namespace {

// Items are found by `service` and `account` alone, whichever schema name stored them.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct ErrorDeleter {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue *v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

/// Whether `error` means that no Secret Service is there to answer, as opposed to one that
/// answered and refused (a locked keyring, a dismissed prompt): nobody owns its bus name and
/// nothing can start it (none is installed, or the one installed fails to start: it exits or
/// dies at once, cannot be run, or is set up wrong), or there is no session bus at all. Trying
/// again helps in none of these.
bool noSecretService(const GError &error)
{
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    if (error.domain != G_IO_ERROR)
        return false;
    // Connecting to the bus failed before any Secret Service could be asked.
    GError *rawBusError = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawBusError);
    const ErrorPtr busError(rawBusError);
    if (bus)
        g_object_unref(bus);
    return !bus;
}

} // namespace

KeychainSessionStore::KeychainSessionStore(QString service)
    : m_service(std::move(service)), m_account(QStringLiteral("session"))
{
}

std::optional<QString> KeychainSessionStore::load()
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = m_account.toUtf8();
    GError *rawError = nullptr;
    const ValuePtr value(secret_password_lookup_binary_sync(&kSchema, nullptr, &rawError, "service",
                                                            service.constData(), "account",
                                                            account.constData(), nullptr));
    const ErrorPtr error(rawError);
    if (error) {
        qCInfo(lcAccount) << "keychain unavailable:" << g_quark_to_string(error->domain)
                          << error->code;
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return std::nullopt;
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

void KeychainSessionStore::save(const QString &token)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = m_account.toUtf8();
    const QByteArray data = token.toUtf8();
    const QByteArray label = (m_service + QStringLiteral(" session")).toUtf8();
    const ValuePtr value(secret_value_new(data.constData(), data.size(), "text/plain"));
    GError *rawError = nullptr;
    // Storing with the same attributes replaces the existing item rather than adding one.
    const gboolean stored = secret_password_store_binary_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, &rawError,
        "service", service.constData(), "account", account.constData(), nullptr);
    const ErrorPtr error(rawError);
    if (error) {
        throw SessionStoreError(QString::fromUtf8(g_quark_to_string(error->domain)), error->code,
            QString::fromUtf8(error->message),
            noSecretService(*error) ? SessionStoreError::Cause::noKeychain
                                    : SessionStoreError::Cause::failed);
    }
    if (!stored)
        throw SessionStoreError(QStringLiteral("secret-service"), -1,
                                QStringLiteral("the keychain did not store the item"));
}

void KeychainSessionStore::clear()
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = m_account.toUtf8();
    GError *rawError = nullptr;
    secret_password_clear_sync(&kSchema, nullptr, &rawError, "service", service.constData(),
                               "account", account.constData(), nullptr);
    const ErrorPtr error(rawError); // nothing to remove, or no keychain: either way nothing stored
}

} // namespace zelko
