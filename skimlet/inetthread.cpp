/*
 * Collect runs wholly on the worker thread; its exceptions leave Execute.
 */
#include "skimlet/inetthread.h"

#include "skimlet/skimlet.h"

void TSKInetThread::Execute()
{
    m_collector->Collect();
}
