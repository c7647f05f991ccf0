// One browser process: started by a thread of its own that stays until the
// process is ended, since the parent-death signal follows the thread that
// started it. The browser leads a session (and process group) of its own,
// which is killed whole.
#pragma once

#include "browser/browser.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace browser {

class Process
{
public:
    // Raises std::runtime_error when the program cannot be started.
    Process(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment, const QString& directory,
            const ProcessHooks& hooks);
    ~Process(); // kills the group and reaps the browser
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    qint64 Id() const;
    // Its end of the pipe the browser reads commands from, and of the one it
    // answers on; the Channel takes them.
    int TakeCommandPipe();
    int TakeAnswerPipe();

private:
    struct Launcher;
    std::unique_ptr<Launcher> m_launcher;
};

} // namespace browser
