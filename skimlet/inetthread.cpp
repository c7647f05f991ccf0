#include "skimlet/inetthread.h"

#include "framework/exceptions.h"
#include "skimlet/skimlet.h"

#include <QCoreApplication>

void TSKInetThread::Execute()
{
    m_Collector->Collect();
}

void TSkimlet::ThreadCollect()
{
    if (!QCoreApplication::instance())
        throw EInvalidOperation("ThreadCollect needs a Qt application object");
    auto* worker = new TSKInetThread(this);
    worker->SetFreeOnTerminate(true);
    worker->SetOnTerminate(TNotifyEvent(this, &TSkimlet::ThreadCollectDone));
    try {
        worker->Start();
    } catch (...) {
        delete worker;
        throw;
    }
}
