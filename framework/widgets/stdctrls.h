// The standard controls: push button, check box and label.
#pragma once

#include "framework/events.h"
#include "framework/widgets/controls.h"

#include <QString>

class TButton : public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TNotifyEvent OnClick READ OnClick WRITE SetOnClick)
public:
    Q_INVOKABLE explicit TButton(TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    // Raised on the UI thread when the button is pressed.
    const TNotifyEvent& OnClick() const { return m_onClick; }
    void SetOnClick(const TNotifyEvent& event) { m_onClick = event; }

private:
    TNotifyEvent m_onClick;
};

class TCheckBox : public TWinControl
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(TCheckBoxState State READ State WRITE SetState)
public:
    enum TCheckBoxState
    {
        cbUnchecked,
        cbChecked,
        cbGrayed
    };
    Q_ENUM(TCheckBoxState)

    Q_INVOKABLE explicit TCheckBox(TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    bool Checked() const { return State() == cbChecked; }
    void SetChecked(bool checked) { SetState(checked ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const;
    void SetState(TCheckBoxState state);
};

// Text that takes no focus. With AutoSize (on by default) its size follows its
// caption in the window's font; an empty caption measures as one space.
class TLabel : public TControl
{
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    Q_INVOKABLE explicit TLabel(TComponent* owner);

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    QString Caption() const;
    void SetCaption(const QString& caption);

private:
    void AdjustBounds();

    bool m_autoSize = true;
};
