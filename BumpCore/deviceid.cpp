#include "BumpCore/deviceid.h"

#include "BumpCore/accountlogging.h"

#include <QUuid>

#include <algorithm>

namespace zelko {

bool DeviceID::usable(const QString &id)
{
    if (id.isEmpty() || id.size() > maxLength)
        return false;
    return std::none_of(
        id.cbegin(), id.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString DeviceID::current(UserDefaults &defaults)
{
    const QString key = QStringLiteral("deviceId");
    const std::optional<QString> stored = defaults.stringValue(key);
    if (stored && usable(*stored))
        return *stored;
    // An identifier the backend refuses would make every presence report fail, and friends
    // would see this user away for good: a damaged one is replaced like a missing one.
    if (stored)
        qCWarning(lcAccount).nospace() << "the stored device id is unusable (" << stored->size()
                                       << " characters); making a new one";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.setValue(key, id);
    return id;
}

} // namespace zelko
