/*
 * While a LogCapture lives, every zelko.* category is switched on and the text of every Qt message
 * goes into one shared static list. Destroying it reinstalls the handler it replaced and sets the
 * filter rules to empty.
 */
#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace zelko::test {

/// Collects every message logged while it lives, with every zelko category switched on.
class LogCapture {
public:
    LogCapture()
    {
        // The list is cleared on construction, so the lines from an earlier capture are gone.
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("zelko.*=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                const QString &text) { lines().append(text); });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // A function-local static is what the capture-free handler lambda can reach.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace zelko::test
