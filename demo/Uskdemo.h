// The quote window of the demo: a grid of four stock symbols whose values a
// collector fetches when "Get data" is pressed. Everything but the handlers
// comes from the stored design Uskdemo.json.
//
// One run at a time: "Get data" is disabled from the press until the run has
// ended, which for a background run is the collector's OnCollectDone. A
// worker's results are queued to the UI thread and shown in event order. The
// window waits for a background run before it and its collector go.
#pragma once

#include "framework/widgets/forms.h"
#include "framework/widgets/grids.h"
#include "framework/widgets/stdctrls.h"
#include "skimlet/skimlet.h"

#include <mutex>
#include <utility>
#include <vector>

class TForm1 : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TStringGrid* StringGrid1 MEMBER StringGrid1 STORED false)
    Q_PROPERTY(TSkimlet* Skimlet1 MEMBER Skimlet1 STORED false)
    Q_PROPERTY(TLabel* Label2 MEMBER Label2 STORED false)
    Q_PROPERTY(TButton* Button1 MEMBER Button1 STORED false)
    Q_PROPERTY(TCheckBox* CheckBox1 MEMBER CheckBox1 STORED false)
public:
    explicit TForm1(TComponent* owner);
    ~TForm1() override;

    TStringGrid* StringGrid1 = nullptr;
    TSkimlet* Skimlet1 = nullptr;
    TLabel* Label2 = nullptr;
    TButton* Button1 = nullptr;
    TCheckBox* CheckBox1 = nullptr;

    // Skimlet1Data and Skimlet1CollectError run on the thread of the run.
    Q_INVOKABLE void Skimlet1Data(TObject* sender, std::int32_t iItem, std::string data);
    Q_INVOKABLE void FormCreate(TObject* sender);
    Q_INVOKABLE void Button1Click(TObject* sender);
    Q_INVOKABLE void Skimlet1CollectError(TObject* sender, std::int32_t iItem,
                                          std::int32_t errcode);

private:
    Q_INVOKABLE void ShowQueuedResults();
    void Skimlet1CollectDone(TObject* sender);
    void ShowResult(std::int32_t iItem, const QString& text);

    std::mutex m_queueLock;
    std::vector<std::pair<std::int32_t, QString>> m_queue; // from the worker, in event order
};

extern TForm1* Form1;
