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
#include <sys/wait.h>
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

    // Whether the user may run `program`: a checkout under a directory that
    // root keeps to itself (/root) is out of its reach.
    bool CanRun(const char* program) const
    {
        if (!Dropping())
            return true;
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(2);
            _exit(access(program, X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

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
