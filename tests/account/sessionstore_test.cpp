#include "BumpCore/deviceid.h"
#include "BumpCore/filesessionstore.h"
#include "BumpCore/keychainsessionstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

using namespace zelko;

// ---- file store -------------------------------------------------------------------------

namespace {

/// Points the user's data folder at a fresh temporary folder for the test's lifetime.
class FileSessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        m_previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previous); }

    QString sessionPath() const { return dir.filePath(QStringLiteral("zelko-test/session")); }
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static unsigned mode(const QString &path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    QTemporaryDir dir;

private:
    QByteArray m_previous;
};

} // namespace

TEST_F(FileSessionStoreTest, RoundTripInTheAppFolderOwnerOnly)
{
    FileSessionStore store(QStringLiteral("zelko-test"));
    EXPECT_EQ(store.path(), sessionPath());
    EXPECT_EQ(store.load(), std::nullopt);

    store.save(QStringLiteral("tok-1\n"));
    EXPECT_EQ(readAll(sessionPath()), QByteArray("tok-1\n")) << "the bytes as given";
    EXPECT_EQ(mode(sessionPath()), 0600u);
    EXPECT_EQ(store.load(), QStringLiteral("tok-1")) << "trimmed on load";

    // Replacing a file that somebody widened narrows it again.
    QFile::setPermissions(sessionPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    store.save(QString::fromUtf8("tök-2"));
    EXPECT_EQ(mode(sessionPath()), 0600u);
    EXPECT_EQ(FileSessionStore(QStringLiteral("zelko-test")).load(), QString::fromUtf8("tök-2"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("zelko-test"))).entryList(QDir::Files),
              QStringList{QStringLiteral("session")})
        << "no temporary file left behind";

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(QFile::exists(sessionPath()));
    store.clear(); // nothing there: not an error
}

TEST_F(FileSessionStoreTest, BlankOrBrokenFileContents)
{
    FileSessionStore store(QStringLiteral("zelko-test"));
    const auto write = [&](const QByteArray &bytes) {
        QFile f(sessionPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(" \n\t \r\n");
    EXPECT_EQ(store.load(), std::nullopt);
    write("\xff" "abc\n");
    EXPECT_EQ(store.load(), QString(QChar(0xFFFD)) + QStringLiteral("abc"));
}

TEST_F(FileSessionStoreTest, SaveFailureIsThrown)
{
    // A file where the folder should be: the store cannot write its file.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FileSessionStore store(QStringLiteral("blocked"));
    EXPECT_THROW(store.save(QStringLiteral("t")), SessionStoreError);
    EXPECT_EQ(store.load(), std::nullopt);
}

// ---- device id --------------------------------------------------------------------------

TEST(DeviceID, CreatedOnceInLowerCaseAndKeptAsStored)
{
    MemoryDefaults defaults;
    const QString first = DeviceID::current(defaults);
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(DeviceID::current(defaults), first);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("deviceId")), first);

    MemoryDefaults other;
    EXPECT_NE(DeviceID::current(other), first);

    MemoryDefaults wrongType;
    wrongType.setValue(QStringLiteral("deviceId"), 42);
    EXPECT_TRUE(uuid.match(DeviceID::current(wrongType)).hasMatch()) << "a non-text value is replaced";
}

TEST(DeviceID, StoredIdsTheBackendTakesAreKeptOthersReplaced)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    struct Case {
        QString stored;
        bool kept;
    };
    const Case cases[] = {
        { QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), true }, // upper case stays
        { QStringLiteral("x"), true }, { QString(200, QLatin1Char('a')), true },
        { QStringLiteral("caf\u00e9 \U0001F600"), true }, // any printable text
        { QString(), false }, { QString(201, QLatin1Char('a')), false },
        { QString(300, QLatin1Char('a')), false }, { QStringLiteral("abc\ndef"), false },
        { QStringLiteral("abc\tdef"), false },
        { QStringLiteral("abc") + QChar(0) + QStringLiteral("def"), false },
        { QStringLiteral("abc\u007f"), false },
        { QStringLiteral("abc\u0085"), false }, // C1 control
    };
    for (const Case &c : cases) {
        MemoryDefaults defaults;
        defaults.setValue(QStringLiteral("deviceId"), c.stored);
        const QString id = DeviceID::current(defaults);
        if (c.kept) {
            EXPECT_EQ(id, c.stored);
        } else {
            EXPECT_TRUE(uuid.match(id).hasMatch()) << c.stored.toStdString();
            // The replacement is stored, so the next start sends the same one.
            EXPECT_EQ(defaults.stringValue(QStringLiteral("deviceId")), id);
            EXPECT_EQ(DeviceID::current(defaults), id);
        }
    }
}

// ---- keychain store ---------------------------------------------------------------------

namespace {

/// Why no Secret Service can be used here, or none when one answers.
std::optional<std::string> secretServiceMissing()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        std::string why = error ? error->message : "unknown failure";
        if (error)
            g_error_free(error);
        return "no Secret Service on the session bus (" + why + ")";
    }
    g_object_unref(service);
    return std::nullopt;
}

/// The keychain tests write and lock items: they run only against the throwaway keyring that
/// scripts/with-keyring starts, never against a user's own.
#define REQUIRE_TEST_KEYRING()                                                                     \
    do {                                                                                           \
        if (qEnvironmentVariableIsEmpty("ZELKO_TEST_KEYRING"))                                     \
            GTEST_SKIP() << "no throwaway keyring: run under scripts/with-keyring (scripts/test does)"; \
        if (auto why = secretServiceMissing())                                                     \
            GTEST_SKIP() << *why;                                                                  \
    } while (false)

/// A service name of its own per test, so tests running side by side never share an item.
QString uniqueService()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("zelko-test.%1.%2").arg(QString::fromUtf8(info->name())).arg(QCoreApplication::applicationPid());
}

SecretService *secretService()
{
    static SecretService *const service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    return service;
}

/// How many items hold exactly these attributes, looked up around the store.
int itemCount(const QString &service)
{
    const QByteArray s = service.toUtf8();
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(s.constData()));
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>("session"));
    GList *items = secret_service_search_sync(secretService(), nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    return count;
}

} // namespace

TEST(KeychainSessionStore, SaveReplacesClearRemovesAndTextIsKeptExactly)
{
    REQUIRE_TEST_KEYRING();
    const QString service = uniqueService();
    KeychainSessionStore store(service);
    EXPECT_EQ(store.account(), QStringLiteral("session"));
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);

    store.save(QStringLiteral("first"));
    EXPECT_EQ(store.load(), QStringLiteral("first"));
    store.save(QString::fromUtf8("sëcond\n"));
    EXPECT_EQ(store.load(), QString::fromUtf8("sëcond\n")) << "no trimming";
    EXPECT_EQ(itemCount(service), 1) << "the second save replaced the item";
    EXPECT_EQ(KeychainSessionStore(service).load(), QString::fromUtf8("sëcond\n")) << "read from the keychain, not memory";
    EXPECT_EQ(KeychainSessionStore(service + QStringLiteral(".other")).load(), std::nullopt);

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(itemCount(service), 0);
    store.clear(); // again: nothing to remove, no error
    EXPECT_EQ(store.load(), std::nullopt);
}

// Runs only in its own keyring (ctest's account_keychain_locked), since it locks the keyring.
TEST(KeychainLocked, LoadIsAbsentAndSaveThrowsTheStatus)
{
    if (qEnvironmentVariableIsEmpty("ZELKO_KEYRING_MAY_LOCK"))
        GTEST_SKIP() << "locks the keyring: run alone by the account_keychain_locked test";
    REQUIRE_TEST_KEYRING();
    const QString service = uniqueService();
    KeychainSessionStore store(service);
    store.save(QStringLiteral("before-lock"));

    GError *error = nullptr;
    SecretCollection *collection = secret_collection_for_alias_sync(
        secretService(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList *objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(secretService(), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");

    EXPECT_EQ(store.load(), std::nullopt);
    try {
        store.save(QStringLiteral("after-lock"));
        ADD_FAILURE() << "a locked keychain must refuse the token";
    } catch (const SessionStoreError &e) {
        // The Secret Service's own error domain and code (a code may be 0 within its domain).
        EXPECT_NE(e.domain(), QStringLiteral("file"));
        EXPECT_FALSE(e.domain().isEmpty());
        EXPECT_FALSE(e.detail().isEmpty());
        EXPECT_EQ(e.cause(), SessionStoreError::Cause::failed) << "a keychain is there";
    }
}

// Runs with a session bus that does not exist (ctest's account_keychain_missing), with one
// where no Secret Service can be found (account_keychain_absent), and with ones whose Secret
// Service fails to start (account_keychain_exits, account_keychain_signaled).
TEST(KeychainMissing, LoadIsAbsentAndSaveThrowsTheStatus)
{
    if (!secretServiceMissing())
        GTEST_SKIP() << "a Secret Service answers: the account_keychain_missing test covers this";
    KeychainSessionStore store(QStringLiteral("zelko-test.missing"));
    EXPECT_EQ(store.load(), std::nullopt);
    try {
        store.save(QStringLiteral("t"));
        ADD_FAILURE() << "no keychain must refuse the token";
    } catch (const SessionStoreError &e) {
        // The Secret Service's own error domain and code (a code may be 0 within its domain).
        EXPECT_NE(e.domain(), QStringLiteral("file"));
        EXPECT_FALSE(e.domain().isEmpty());
        EXPECT_FALSE(e.detail().isEmpty());
        // Told apart from a keychain that refused, so the user can be told what is missing.
        EXPECT_EQ(e.cause(), SessionStoreError::Cause::noKeychain) << e.what();
    }
    store.clear();
}
