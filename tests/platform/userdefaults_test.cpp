/*
 * Checks the JSON-backed user defaults: values written through one JsonFileDefaults are read back
 * by a fresh instance on the same path with their JSON types kept. Typed getters return
 * std::nullopt when the stored value has another type, a list or map with mixed element types
 * fails its typed getter while the raw value stays, and a file that cannot be read as a JSON
 * object reads as empty and is replaced by the next write.
 */
#include "platform/userdefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelko;

TEST(JsonFileDefaults, KeepsJsonTypesAcrossReload)
{
    QTemporaryDir dir;
    // The sub directory does not exist yet; the reload below shows that writing creates it.
    const auto path = dir.filePath(QStringLiteral("sub/defaults.json"));
    {
        // The scope ends this instance before a second one reads the same path.
        JsonFileDefaults defaults(path);
        defaults.setValue(QStringLiteral("flag"), true);
        defaults.setValue(QStringLiteral("name"), QStringLiteral("fox"));
        defaults.setValue(QStringLiteral("n"), 1.5);
        defaults.setValue(QStringLiteral("ids"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
        defaults.setValue(QStringLiteral("since"), QJsonObject{{QStringLiteral("u1"), 12.0}});
        defaults.setValue(QStringLiteral("gone"), 1);
        // Set and then removed: after reload it must be as absent as a key never set.
        defaults.remove(QStringLiteral("gone"));
    }
    JsonFileDefaults defaults(path);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("flag")), std::nullopt) << "a Boolean is not a text";
    EXPECT_EQ(defaults.stringValue(QStringLiteral("name")), QStringLiteral("fox"));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(defaults.numberValue(QStringLiteral("n")), 1.5);
    EXPECT_EQ(defaults.stringListValue(QStringLiteral("ids")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(defaults.numberMapValue(QStringLiteral("since"))->value(QStringLiteral("u1")).toDouble(), 12.0);
    EXPECT_EQ(defaults.value(QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(defaults.value(QStringLiteral("never")), std::nullopt);
}

TEST(JsonFileDefaults, MixedListsAndMapsAreNotTyped)
{
    MemoryDefaults defaults;
    defaults.setValue(QStringLiteral("ids"), QJsonArray{QStringLiteral("a"), 2});
    defaults.setValue(QStringLiteral("since"), QJsonObject{{QStringLiteral("u1"), QStringLiteral("x")}});
    EXPECT_EQ(defaults.stringListValue(QStringLiteral("ids")), std::nullopt);
    EXPECT_EQ(defaults.numberMapValue(QStringLiteral("since")), std::nullopt);
    // Only the typed reads fail; the raw value is still stored.
    EXPECT_TRUE(defaults.value(QStringLiteral("ids")).has_value());
}

TEST(JsonFileDefaults, DamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite)
{
    // Four unusable files: broken syntax, valid JSON that is an array rather than an object, two
    // raw bytes whose explicit length keeps the zero byte, and an empty file.
    for (const QByteArray &content : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\x00\xff", 2), QByteArray()}) {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("defaults.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        JsonFileDefaults defaults(path);
        EXPECT_EQ(defaults.value(QStringLiteral("x")), std::nullopt);
        defaults.setValue(QStringLiteral("x"), true);
        // A fresh instance rereads the file, so the write has replaced the damaged content.
        EXPECT_EQ(JsonFileDefaults(path).boolValue(QStringLiteral("x")), true);
    }
}
