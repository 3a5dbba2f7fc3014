#include "BumpCore/deviceid.h"

#include <QUuid>

namespace zelko {

QString DeviceID::current(UserDefaults &defaults)
{
    const QString key = QStringLiteral("deviceId");
    if (auto stored = defaults.stringValue(key))
        return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.setValue(key, id);
    return id;
}

} // namespace zelko
