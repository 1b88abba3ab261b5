#pragma once

#include "Exception.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A fresh folder for one test, removed with its contents afterwards.
class TempFolder {
public:
    std::string Path(const std::string& name = {}) const { return Dir.path().toStdString() + "/" + name; }

    // Names of every entry in the folder, hidden ones included.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        const QStringList list =
            QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : list)
            names.push_back(name.toStdString());
        return names;
    }

private:
    QTemporaryDir Dir;
};

// Runs the action and expects it to raise the platform's Exception with this message.
inline void ExpectMessage(const std::function<void()>& action, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, message);
    }
}
