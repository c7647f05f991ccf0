// A PostgreSQL server of Debian's, started for a test program in a temporary
// directory of its own on a free port of 127.0.0.1, as an unprivileged user,
// with a password login (given to clients in PGPASSWORD); stopped with it.
#pragma once

#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <signal.h>

#include <string>

class PostgresServer
{
public:
    static constexpr const char* kUser = "skimlet";
    static constexpr const char* kPassword = "history-test";

    PostgresServer()
    {
        const QString bin = BinDir();
        if (bin.isEmpty()) {
            m_error = "no PostgreSQL server under /usr/lib/postgresql";
            return;
        }
        m_dir.setAutoRemove(true);
        const QString passwordFile = m_dir.filePath("password");
        QFile password(passwordFile);
        if (!m_dir.isValid() || !password.open(QIODevice::WriteOnly) ||
            password.write(kPassword) < 0) {
            m_error = "cannot make the server's directory";
            return;
        }
        password.close();
        if (!m_user.Own(m_dir.path()) || !m_user.Own(passwordFile)) {
            m_error = "cannot hand the directory to the server's user";
            return;
        }

        QProcess initdb;
        m_user.Apply(initdb);
        initdb.setProcessChannelMode(QProcess::MergedChannels);
        initdb.start(bin + "/initdb", {"-D", DataDir(), "-U", kUser, "--pwfile", passwordFile, "-A",
                                       "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"});
        if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0) {
            m_error = "initdb failed: " + initdb.readAll().toStdString();
            return;
        }

        // A free port: taken from the system, then given back for the server.
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
        }
        m_bin = bin;
        Start();
    }

    ~PostgresServer() { Stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool Running() const { return m_running; }

    // Starts the server on its port, again after Stop: false when it does
    // not come up (Error() says why).
    bool Start()
    {
        m_user.Apply(m_server);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(m_bin + "/postgres",
                       {"-D", DataDir(), "-h", "127.0.0.1", "-p", QString::number(m_port), "-k",
                        m_dir.path(), "-c", "fsync=off", "-c", "max_connections=40"});
        // Ready once it says so in its log; a server that ends first failed.
        QByteArray log;
        while (!log.contains("ready to accept connections")) {
            if (!m_server.waitForReadyRead(60000)) {
                m_error = "the server did not start: " + log.toStdString();
                Stop();
                return false;
            }
            log += m_server.readAll();
        }
        m_running = true;
        return true;
    }

    // A fast shutdown: clients are told to go, the server ends.
    void Stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_server.processId()), SIGINT);
        if (!m_server.waitForFinished(60000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
        m_running = false;
    }

    const std::string& Error() const { return m_error; }

    QString Url() const
    {
        return QString("postgresql://%1@127.0.0.1:%2/postgres").arg(kUser).arg(m_port);
    }

    // The password reaches clients through libpq's environment only.
    static QProcessEnvironment WithPassword(QProcessEnvironment environment)
    {
        environment.insert("PGPASSWORD", kPassword);
        return environment;
    }

private:
    static QString BinDir()
    {
        const QStringList versions =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            const QString bin = "/usr/lib/postgresql/" + *it + "/bin";
            if (QFile::exists(bin + "/postgres"))
                return bin;
        }
        return {};
    }

    QString DataDir() const { return m_dir.filePath("data"); }

    Unprivileged m_user = Unprivileged::Find();
    QTemporaryDir m_dir;
    QString m_bin;
    QProcess m_server;
    quint16 m_port = 0;
    bool m_running = false;
    std::string m_error;
};
