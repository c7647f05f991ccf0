/*
 * Prepares a directory, starts a browser in it, and sums the memory its processes use.
 * MakeBrowserDir comes first; Launch then writes the preferences and, when a CA file is given, the
 * certificate database, both before the process starts so that it finds them, and hands the
 * environment and switches to Process. Failures that stop a launch are raised as Broken.
 * SessionMemory stands apart and reads /proc by session number.
 */
#include "browser/launch.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace browser {
namespace {

constexpr const char* kDefaultProgram = "/usr/lib/chromium/chromium";

QString Program()
{
    const char* named = std::getenv("SKIMLET_BROWSER");
    // A variable that is set but empty counts as not set.
    return QString::fromLocal8Bit(named && *named ? named : kDefaultProgram);
}

// What no switch turns off.
void WritePreferences(const QString& profile)
{
    QDir().mkpath(profile + "/Default");
    QFile file(profile + "/Default/Preferences");
    // The browser can start without this file, on its own defaults, so a failure here does not
    // stop the launch.
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QJsonObject preferences{
        {"safebrowsing", QJsonObject{{"enabled", false}}},
        {"translate", QJsonObject{{"enabled", false}}},
        {"search", QJsonObject{{"suggest_enabled", false}}},
        {"alternate_error_pages", QJsonObject{{"enabled", false}}},
        {"spellcheck", QJsonObject{{"use_spelling_service", false}}},
        {"download", QJsonObject{{"prompt_for_download", false}}},
    };
    file.write(QJsonDocument(preferences).toJson(QJsonDocument::Compact));
}

// Chromium trusts what the NSS database in HOME trusts.
void TrustCertificates(const QProcessEnvironment& environment, const QString& dir,
                       const QString& caFile)
{
    const QString database = "sql:" + dir + "/.pki/nssdb";
    QDir().mkpath(dir + "/.pki/nssdb");
    const auto certutil = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start("certutil", arguments);
        return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    };
    // Each certificate of the file, as the PEM blocks come.
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Broken{"cannot read " + caFile.toStdString()};
    const QByteArray text = file.readAll();
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const QByteArray end = "-----END CERTIFICATE-----";
    bool made = certutil({"-N", "-d", database, "--empty-password"});
    int n = 0;
    // For a block at 0 with its end marker at 1000, mid takes 1,025 bytes, the marker's 25
    // included, and the next search starts from 1000. A failure stops the loop through `made`; a
    // block with no end marker stops it too, but keeps the certificates before it.
    for (qsizetype at = text.indexOf(begin); made && at >= 0; at = text.indexOf(begin, at)) {
        const qsizetype stop = text.indexOf(end, at);
        if (stop < 0)
            break;
        const QString pem = QStringLiteral("%1/ca-%2.pem").arg(dir).arg(n);
        QFile part(pem);
        made = part.open(QIODevice::WriteOnly) &&
               part.write(text.mid(at, stop + end.size() - at) + "\n") > 0;
        // Closed first, so that the buffered text is in the file when certutil opens it.
        part.close();
        // C in the first place trusts the certificate as an authority for TLS servers; the two
        // empty places give no trust for mail or code signing. The number keeps the nicknames
        // apart.
        made = made && certutil({"-A", "-d", database, "-n", QStringLiteral("skimlet-%1").arg(n),
                                 "-t", "C,,", "-i", pem});
        at = stop;
        ++n;
    }
    if (!made)
        throw Broken{"cannot trust " + caFile.toStdString() + " in the browser (certutil)"};
}

} // namespace

QString MakeBrowserDir()
{
    // mkdtemp writes the chosen name over the X's, so this is a writable array and not a pointer
    // to a literal. The path is returned absolute because the browser runs with another working
    // directory.
    char pattern[] = "browser-XXXXXX";
    if (!::mkdtemp(pattern))
        throw Broken{"cannot make the browser's directory in the current directory"};
    return QDir::current().absoluteFilePath(QString::fromLatin1(pattern));
}

std::unique_ptr<Process> Launch(const Settings& settings, const QString& dir,
                                const ProcessHooks& hooks)
{
    const QString profile = dir + "/profile";
    WritePreferences(profile);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", dir);
    environment.insert("XDG_CONFIG_HOME", dir + "/.config");
    environment.insert("XDG_CACHE_HOME", dir + "/.cache");
    environment.insert("XDG_DATA_HOME", dir + "/.local/share");
    // Its scratch files too, the socket that keeps it a single instance
    // among them: named from the browser's working directory, its own,
    // since a socket's path holds at most 107 bytes.
    QDir().mkpath(dir + "/tmp");
    environment.insert("TMPDIR", "tmp");
    if (!settings.caFile.empty())
        TrustCertificates(environment, dir, QString::fromStdString(settings.caFile));

    // The pipe switch makes the browser talk over descriptors 3 and 4, which Process puts in
    // place; --user-data-dir has to name the directory WritePreferences wrote to.
    QStringList arguments{
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-gpu",
        "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,MediaRouter,"
        "Translate,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
        "--safebrowsing-disable-auto-update",
        "--metrics-recording-only",
        "--password-store=basic",
        "--mute-audio",
        "--hide-scrollbars",
    };
    // The sandbox needs user namespaces that root does not get.
    if (::geteuid() == 0)
        arguments << "--no-sandbox";
    if (!settings.proxy.empty()) {
        arguments << "--proxy-server=" + QString::fromStdString(settings.proxy);
        // As libcurl does with an explicit proxy: loopback goes through it too.
        arguments << "--proxy-bypass-list=<-loopback>";
    }
    arguments << "about:blank";
    try {
        return std::make_unique<Process>(Program(), arguments, environment, dir, hooks);
    } catch (const std::runtime_error& error) {
        throw Broken{error.what()};
    }
}

std::uint64_t SessionMemory(qint64 session)
{
    std::uint64_t bytes = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        if (pid.front() < '1' || pid.front() > '9')
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this read, so a file that does not open is
        // passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the command's closing parenthesis, from the state on.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "812 (a b) S 1 800 800" the list begins S, 1, 800, 800: state, parent, group,
        // session, so index 3 is the session. Cutting at the last parenthesis lets a command name
        // contain spaces and parentheses.
        if (fields.size() <= 3 || fields[3].toLongLong() != session)
            continue;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        // The colon keeps out lines such as Pss_Anon. "Pss:   2048 kB" leaves 2048 once the label
        // and padding are cut, and adds 2,097,152 bytes.
        for (const QByteArray& field : rollup.readAll().split('\n'))
            if (field.startsWith("Pss:"))
                bytes += field.mid(4).trimmed().split(' ').front().toULongLong() * 1024;
    }
    return bytes;
}

} // namespace browser
