// The session and identity tokens must never reach a log or the program's output.
#include "BumpCore/betterauthapi.h"
#include "BumpCore/filesessionstore.h"
#include "httptestserver.h"
#include "outcome.h"
#include "support/virtualtime.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace zelko;
using namespace zelko::test;

namespace {

/// Sends everything written to stdout and stderr (Qt's log included) to a file while alive.
class CapturedOutput {
public:
    // Opens the capture file, then points descriptors 1 and 2 at it; dup keeps a copy of each
    // original so restore() can put the terminal back afterwards.
    CapturedOutput()
    {
        m_file.open();
        // Flushing first sends text already sitting in stdio buffers to the real streams, not into
        // the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = ::dup(1);
        m_savedErr = ::dup(2);
        ::dup2(m_file.handle(), 1);
        ::dup2(m_file.handle(), 2);
    }
    ~CapturedOutput() { restore(); } // also when an assertion leaves the test early
    // Copying is deleted because two copies would restore and close the same saved descriptors
    // twice.
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    /// Restores the streams and returns what was written.
    QByteArray finish()
    {
        // Restoring before reading flushes the last buffered output into the file, so nothing
        // written while captured is missing from the result.
        restore();
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    void restore()
    {
        // A saved descriptor of -1 marks the streams as already restored, so finish() followed by
        // the destructor restores only once.
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, 1);
        ::dup2(m_savedErr, 2);
        ::close(m_savedOut);
        ::close(m_savedErr);
        // Resetting both to -1 makes any later call return early.
        m_savedOut = m_savedErr = -1;
    }

    // The temporary file only collects the output; finish() reopens it by name to read it from the
    // start.
    QTemporaryFile m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

} // namespace

TEST(Secrets, TokensNeverReachTheLogOrOutput)
{
    const QByteArray session = "SESSION-9f8e7d6c5b4a";
    const QByteArray identity = "IDENTITY-1a2b3c4d5e6f";
    HttpTestServer server;
    VirtualTime time;
    BetterAuthAPI api(server.url(), time);
    QTemporaryDir data;
    // The previous XDG_DATA_HOME is kept for restoring later, and the new one makes
    // FileSessionStore write into the temporary folder, not the user's data folder.
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // Turning on debug output in every category gives the log every chance to print a token.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

    // Capture starts after setup and before the first request.
    CapturedOutput output;
    // Sign-in hands back the session in the set-auth-token header and the token call returns the
    // identity in its JSON body; every other request, sign-out among them, gets a 401 that the log
    // should report.
    server.setHandler([&](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        if (request.target.endsWith("sign-in/username"))
            return jsonReply(200, "{}", {{"set-auth-token", session}});
        if (request.target.endsWith("convex/token"))
            return jsonReply(200, ("{\"token\":\"" + identity + "\"}").constData());
        return jsonReply(401, R"({"code":"INVALID_SESSION","message":"bad session"})");
    });
    const auto signedIn = start(api.signIn(QStringLiteral("ada"), QStringLiteral("pw")));
    ASSERT_TRUE(finish(signedIn));
    const auto token = start(api.jwt(QString::fromLatin1(session)));
    ASSERT_TRUE(finish(token));
    const auto out = start(api.signOut(QString::fromLatin1(session)));
    ASSERT_TRUE(finish(out));
    FileSessionStore store(QStringLiteral("zelko-secrets"));
    store.save(QString::fromLatin1(session));
    const auto loaded = store.load();
    // Capture ends before any expectation runs, so a failing check that prints a token is not
    // counted as program output.
    const QByteArray captured = output.finish();

    // Filter rules and the environment variable are global, so they are reset before later tests
    // run.
    QLoggingCategory::setFilterRules(QString());
    qputenv("XDG_DATA_HOME", previousData);
    EXPECT_EQ(signedIn->value, QString::fromLatin1(session));
    EXPECT_EQ(token->value, QString::fromLatin1(identity));
    EXPECT_EQ(loaded, QString::fromLatin1(session));
    // Without this check, an empty capture would pass the two checks below it.
    EXPECT_TRUE(captured.contains("account request refused")) << "the log did run: " << captured.toStdString();
    EXPECT_FALSE(captured.contains(session));
    EXPECT_FALSE(captured.contains(identity));
}
