// What the framework needs of the process's application object.
//
// The UI thread is the thread of the Qt application object (QCoreApplication
// for a headless host, QApplication for a window).
#pragma once

#include <exception>

namespace framework {

// True on the thread of the Qt application object; false when there is none.
bool IsUIThread();

// Processes every event pending for the UI thread. Does nothing on other threads.
void ProcessMessages();

// An application object that shows exceptions itself (a windowed one shows an
// error box) derives from this as well as from QCoreApplication.
class ExceptionHandler
{
public:
    virtual void ShowException(const std::exception& error) = 0;

protected:
    ~ExceptionHandler() = default;
};

// The default handling of an exception that leaves an event handler: the
// application object's ShowException, or a message on stderr for a host
// without one. The program goes on.
void HandleException(const std::exception& error);
// The same for an exception of any type, such as std::current_exception() in a
// catch (...): one not derived from std::exception is shown as "unknown exception".
void HandleException(const std::exception_ptr& error);

} // namespace framework
