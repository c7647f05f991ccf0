// A program run as a child process of a test: in a directory of the test's
// own, with nothing on its input, and killed when it hangs.
#pragma once

#include "support/environment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

constexpr int kTimeoutMs = 30000;

// How a command exited and what it printed.
struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

// No password and no proxy between the child and 127.0.0.1.
inline QProcessEnvironment CleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("SKIMLET_PASSWORD");
    for (const char* name : kProxyVariables)
        environment.remove(name);
    return environment;
}

class Command
{
public:
    // `name` stands for the program in the failure when it does not finish.
    Command(QString directory, std::string name)
        : m_directory(std::move(directory)), m_name(std::move(name))
    {}

    QProcess* Start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = CleanEnvironment())
    {
        m_process.setWorkingDirectory(m_directory);
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        EXPECT_TRUE(m_process.waitForStarted(kTimeoutMs)) << m_process.errorString().toStdString();
        m_process.closeWriteChannel();
        return &m_process;
    }

    // A normal exit is expected; one that hangs is killed and fails the test.
    Result Finish()
    {
        if (!m_process.waitForFinished(kTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
            ADD_FAILURE() << m_name << " did not finish";
        }
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        return {m_process.exitCode(), m_process.readAllStandardOutput().toStdString(),
                m_process.readAllStandardError().toStdString()};
    }

    Result Run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = CleanEnvironment())
    {
        Start(program, arguments, environment);
        return Finish();
    }

private:
    QString m_directory;
    std::string m_name;
    QProcess m_process;
};
