#include "demo/Uskdemo.h"

#include "framework/application.h"

#include <QScopeGuard>

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* owner) : TForm(owner)
{
    ReadDesign(QStringLiteral(":/Uskdemo.json"), {&TSkimlet::staticMetaObject});
    // Bound here, not in the design: the window needs the end of a background
    // run to enable "Get data" again.
    Skimlet1->SetOnCollectDone(TThreadCollectDoneEvent(this, &TForm1::Skimlet1CollectDone));
}

TForm1::~TForm1()
{
    // A background run reports to this window until it ends.
    Skimlet1->WaitForCollect();
}

void TForm1::Skimlet1Data(TObject* /*sender*/, std::int32_t iItem, std::string data)
{
    // Page text is 8-bit: each byte shows as one character.
    ShowResult(iItem, QString::fromLatin1(data.data(), static_cast<qsizetype>(data.size())));
}

void TForm1::FormCreate(TObject* /*sender*/)
{
    StringGrid1->SetCells(0, 0, QStringLiteral("Symbol"));
    StringGrid1->SetCells(1, 0, QStringLiteral("Value"));
    StringGrid1->SetCells(0, 1, QStringLiteral("INTL"));
    StringGrid1->SetCells(0, 2, QStringLiteral("INPR"));
    StringGrid1->SetCells(0, 3, QStringLiteral("MSFT"));
    StringGrid1->SetCells(0, 4, QStringLiteral("DELL"));
}

void TForm1::Button1Click(TObject* /*sender*/)
{
    // Runs share the dump file and the items: no press starts a second one.
    Button1->SetEnabled(false);
    auto enable = qScopeGuard([this] { Button1->SetEnabled(true); });
    if (CheckBox1->Checked()) {
        Skimlet1->ThreadCollect();
        enable.dismiss(); // Skimlet1CollectDone enables it
    } else {
        Skimlet1->Collect();
    }
}

void TForm1::Skimlet1CollectError(TObject* /*sender*/, std::int32_t iItem, std::int32_t /*errcode*/)
{
    ShowResult(iItem, QStringLiteral("Error"));
}

void TForm1::Skimlet1CollectDone(TObject* /*sender*/)
{
    ShowQueuedResults(); // the run's results come before its end
    Button1->SetEnabled(true);
}

void TForm1::ShowResult(std::int32_t iItem, const QString& text)
{
    if (!framework::IsUIThread()) {
        {
            const std::lock_guard lock(m_queueLock);
            m_queue.emplace_back(iItem, text);
        }
        // Called by name, so that only the lock hands data between the threads
        // (and ThreadSanitizer sees the hand-over).
        QMetaObject::invokeMethod(this, "ShowQueuedResults", Qt::QueuedConnection);
        return;
    }
    if (iItem >= 4)
        Label2->SetCaption(text);
    else
        StringGrid1->SetCells(1, iItem + 1, text);
}

void TForm1::ShowQueuedResults()
{
    std::vector<std::pair<std::int32_t, QString>> results;
    {
        const std::lock_guard lock(m_queueLock);
        results.swap(m_queue);
    }
    for (const auto& [iItem, text] : results)
        ShowResult(iItem, text);
}
