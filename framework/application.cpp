/*
 * Ties the framework to the Qt application object: that object's thread counts as the UI thread,
 * events are pumped only there, and exceptions go to it if it can show them, else to stderr.
 */
#include "framework/application.h"

#include "framework/exceptions.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace framework {

bool IsUIThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void ProcessMessages()
{
    if (IsUIThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void HandleException(const std::exception& error)
{
    // The cast crosses to a base unrelated to QCoreApplication; it gives null also when no
    // application object exists.
    if (auto* handler = dynamic_cast<ExceptionHandler*>(QCoreApplication::instance())) {
        handler->ShowException(error);
        return;
    }
    const QString app = QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\n", app.isEmpty() ? "error" : qPrintable(app), error.what());
}

void HandleException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception("unknown exception"));
    }
}

} // namespace framework
