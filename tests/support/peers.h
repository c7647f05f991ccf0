// Real servers from Debian, each started by a test on 127.0.0.1 in a temporary
// directory of its own and stopped with it: a certificate authority made with
// openssl, nginx and Squid.
#pragma once

#include "support/command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace peers {

inline bool WriteText(const QString& name, const std::string& text)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) ==
               static_cast<qint64>(text.size());
}

// A loopback port nothing listens on now. The server is given it by number, so
// another program could take it first; on a test machine that does not happen.
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

inline bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs a tool to its end; false (and a test failure) when it fails.
inline bool Tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

// A certificate authority of the test's own and a certificate it signed for
// 127.0.0.1.
class TestCA
{
public:
    TestCA()
    {
        const QString key = m_dir.filePath("ca.key");
        const QString serverKey = m_dir.filePath("server.key");
        const QString request = m_dir.filePath("server.csr");
        const QString extensions = m_dir.filePath("server.ext");
        WriteText(extensions, "subjectAltName=IP:127.0.0.1\n");
        const QStringList curve{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
        m_ok = Tool("openssl", QStringList{"req", "-x509"} + curve +
                                   QStringList{"-subj", "/CN=Skimlet test CA", "-days", "1",
                                               "-keyout", key, "-out", caFile()}) &&
               Tool("openssl", QStringList{"req"} + curve +
                                   QStringList{"-subj", "/CN=127.0.0.1", "-keyout", serverKey,
                                               "-out", request}) &&
               Tool("openssl", {"x509", "-req", "-in", request, "-CA", caFile(), "-CAkey", key,
                                "-CAcreateserial", "-days", "1", "-extfile", extensions, "-out",
                                certificate()});
    }

    bool ok() const { return m_ok; }
    QString caFile() const { return m_dir.filePath("ca.pem"); }
    QString certificate() const { return m_dir.filePath("server.pem"); }
    QString key() const { return m_dir.filePath("server.key"); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// nginx in one process (no master, so no change of user whoever runs it),
// serving `root` over http on httpPort() and over TLS with HTTP/2 on
// tlsPort(). `locations` is added to both servers. Its access log, one line
// per request "URI STATUS BODY-BYTES", is accessLog().
class Nginx
{
public:
    Nginx(const QString& root, const TestCA& ca, const std::string& locations)
    {
        m_http = FreePort();
        m_tls = FreePort();
        const std::string dir = m_dir.path().toStdString();
        const std::string common = "root " + root.toStdString() + ";\n" + locations;
        const std::string conf = "daemon off; master_process off; worker_processes 1;\n"
                                 "pid " +
                                 dir +
                                 "/nginx.pid;\n"
                                 "error_log " +
                                 dir +
                                 "/error.log notice;\n"
                                 "events { worker_connections 64; }\n"
                                 "http {\n"
                                 "  default_type text/html;\n"
                                 "  log_format peers '$uri $status $body_bytes_sent';\n"
                                 "  access_log " +
                                 dir +
                                 "/access.log peers;\n"
                                 "  client_body_temp_path " +
                                 dir + "/body; proxy_temp_path " + dir +
                                 "/proxy;\n"
                                 "  fastcgi_temp_path " +
                                 dir + "/fastcgi; uwsgi_temp_path " + dir +
                                 "/uwsgi;\n"
                                 "  scgi_temp_path " +
                                 dir +
                                 "/scgi;\n"
                                 "  gzip on; gzip_min_length 1; gzip_proxied any;\n"
                                 "  server { listen 127.0.0.1:" +
                                 std::to_string(m_http) + ";\n" + common +
                                 "}\n"
                                 "  server { listen 127.0.0.1:" +
                                 std::to_string(m_tls) +
                                 " ssl http2;\n"
                                 "    ssl_certificate " +
                                 ca.certificate().toStdString() +
                                 ";\n"
                                 "    ssl_certificate_key " +
                                 ca.key().toStdString() + ";\n" + common +
                                 "}\n"
                                 "}\n";
        const QString confFile = m_dir.filePath("nginx.conf");
        if (!WriteText(confFile, conf)) {
            ADD_FAILURE() << "cannot write " << confFile.toStdString();
            return;
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("/usr/sbin/nginx", {"-p", m_dir.path(), "-c", confFile});
        m_ok = m_process.waitForStarted(kTimeoutMs) && WaitFor(m_http) && WaitFor(m_tls);
        if (!m_ok)
            ADD_FAILURE() << "nginx did not start: " << m_process.readAll().toStdString();
    }
    ~Nginx()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kTimeoutMs))
            m_process.kill();
    }

    bool ok() const { return m_ok; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_http) + path;
    }
    std::string tlsURL(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_tls) + path;
    }
    // Lines are written as each request ends.
    std::string accessLog() const
    {
        QFile file(m_dir.filePath("access.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    // Ready once its port takes connections; it gets a bounded time to get there.
    bool WaitFor(int port)
    {
        for (int tries = 0; tries < 500; ++tries) {
            if (Accepts(port))
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            m_process.waitForFinished(20);
        }
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_http = 0;
    int m_tls = 0;
    bool m_ok = false;
};

// Squid with three ports: one that asks for Basic authentication (user and
// password given to the constructor, kept in an htpasswd file made with
// openssl), one that asks for nothing, one that refuses every client. No
// cache on disk. Started as root it runs as the user "proxy", as Debian's
// does, so its directory is readable by all.
class Squid
{
public:
    enum Port
    {
        Authenticating,
        Open,
        Refusing
    };

    Squid(const std::string& user, const std::string& password)
    {
        const std::string dir = m_dir.path().toStdString();
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup);
        for (int& port : m_ports)
            port = FreePort();
        // The password goes to openssl on its standard input, never its command line.
        QProcess hash;
        hash.start("openssl", {"passwd", "-apr1", "-stdin"});
        hash.write((password + "\n").c_str());
        hash.closeWriteChannel();
        if (!hash.waitForFinished(kTimeoutMs) || hash.exitCode() != 0) {
            ADD_FAILURE() << "openssl passwd failed";
            return;
        }
        WriteText(m_dir.filePath("htpasswd"),
                  user + ":" + hash.readAllStandardOutput().toStdString());
        const passwd* self = ::getpwuid(::geteuid());
        const std::string runAs = ::geteuid() == 0 ? "proxy" : (self ? self->pw_name : "nobody");
        const std::string conf = "http_port 127.0.0.1:" + std::to_string(m_ports[Authenticating]) +
                                 " name=auth\n"
                                 "http_port 127.0.0.1:" +
                                 std::to_string(m_ports[Open]) +
                                 " name=open\n"
                                 "http_port 127.0.0.1:" +
                                 std::to_string(m_ports[Refusing]) +
                                 " name=refusing\n"
                                 "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                                 dir +
                                 "/htpasswd\n"
                                 "auth_param basic children 1 startup=1\n"
                                 "auth_param basic realm skimlet-test\n"
                                 "acl authPort myportname auth\n"
                                 "acl openPort myportname open\n"
                                 "acl users proxy_auth REQUIRED\n"
                                 "http_access allow openPort\n"
                                 "http_access allow authPort users\n"
                                 "http_access deny all\n"
                                 "cache deny all\n"
                                 "cache_mem 8 MB\n"
                                 "cache_effective_user " +
                                 runAs +
                                 "\n"
                                 "visible_hostname skimlet-test\n"
                                 "pid_filename none\n"
                                 "access_log none\n"
                                 "cache_log /dev/null\n"
                                 "logfile_rotate 0\n"
                                 "shutdown_lifetime 0 seconds\n"
                                 "dns_nameservers 127.0.0.1\n"
                                 "coredump_dir " +
                                 dir + "\n";
        const QString confFile = m_dir.filePath("squid.conf");
        WriteText(confFile, conf);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("/usr/sbin/squid", {"-N", "-d", "1", "-f", confFile});
        m_ok = m_process.waitForStarted(kTimeoutMs);
        // Squid says when each port takes connections.
        QByteArray said;
        while (m_ok && said.count("Accepting HTTP Socket connections") < 3) {
            m_ok = m_process.waitForReadyRead(kTimeoutMs);
            said += m_process.readAll();
        }
        if (!m_ok)
            ADD_FAILURE() << "squid did not start: " << said.toStdString();
    }
    ~Squid()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kTimeoutMs))
            m_process.kill();
    }

    bool ok() const { return m_ok; }
    std::string address(Port port) const { return "127.0.0.1:" + std::to_string(m_ports[port]); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_ports[3] = {};
    bool m_ok = false;
};

} // namespace peers
