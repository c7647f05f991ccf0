// Runs a child process as an unprivileged user when the test runs as root
// (as CI does): PostgreSQL refuses root, and root writes even read-only files.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

struct Unprivileged
{
    uid_t uid = 0;
    gid_t gid = 0;

    // "nobody" when root, else the user as is.
    static Unprivileged Find()
    {
        Unprivileged user{getuid(), getgid()};
        if (user.uid != 0)
            return user;
        if (const passwd* nobody = getpwnam("nobody")) {
            user.uid = nobody->pw_uid;
            user.gid = nobody->pw_gid;
        }
        return user;
    }

    bool Dropping() const { return uid != getuid(); }

    // Hands a path made by the test over to the user.
    bool Own(const QString& path) const
    {
        return !Dropping() || chown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }

    // The child gives up root before it runs the program.
    void Apply(QProcess& process) const
    {
        if (!Dropping())
            return;
        const uid_t u = uid;
        const gid_t g = gid;
        process.setChildProcessModifier([u, g] {
            if (setgroups(0, nullptr) != 0 || setgid(g) != 0 || setuid(u) != 0)
                _exit(127);
        });
    }
};
