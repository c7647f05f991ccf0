/*
 * Wraps Qt's push button, check box and label as framework controls. Each constructor hands a new
 * Qt widget to its base class, and captions and check states are read from and written to that
 * widget, with no copy kept here. The cast helpers are unchecked, so each fits only the control
 * class whose constructor made that widget type. The label also resizes itself when its caption or
 * AutoSize changes.
 */
#include "framework/widgets/stdctrls.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {

QPushButton* Button(const TControl* control)
{
    return static_cast<QPushButton*>(control->Widget());
}

QCheckBox* CheckBox(const TControl* control)
{
    return static_cast<QCheckBox*>(control->Widget());
}

QLabel* Label(const TControl* control)
{
    return static_cast<QLabel*>(control->Widget());
}

} // namespace

TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton)
{
    // The handler is tested at each click, so one assigned after construction works and an empty
    // one is skipped.
    QObject::connect(Button(this), &QPushButton::clicked, this, [this] {
        if (m_onClick)
            framework::Dispatch([this] { m_onClick(this); });
    });
}

QString TButton::Caption() const
{
    return Button(this)->text();
}

void TButton::SetCaption(const QString& caption)
{
    Button(this)->setText(caption);
}

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner, new QCheckBox) {}

QString TCheckBox::Caption() const
{
    return CheckBox(this)->text();
}

void TCheckBox::SetCaption(const QString& caption)
{
    CheckBox(this)->setText(caption);
}

TCheckBox::TCheckBoxState TCheckBox::State() const
{
    switch (CheckBox(this)->checkState()) {
    case Qt::Checked:
        return cbChecked;
    case Qt::PartiallyChecked:
        return cbGrayed;
    case Qt::Unchecked:
        break;
    }
    return cbUnchecked;
}

void TCheckBox::SetState(TCheckBoxState state)
{
    // Indexed by TCheckBoxState, so the order must follow that enum: cbChecked is 1, while
    // Qt::Checked is 2.
    static constexpr Qt::CheckState kQtState[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    // Nothing here turns tristate off again, so after cbGrayed a user's clicks can still reach the
    // grayed state.
    if (state == cbGrayed)
        CheckBox(this)->setTristate(true);
    CheckBox(this)->setCheckState(kQtState[state]);
}

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel)
{
    // Shown as it is: no markup, no mnemonics, no wrapping.
    Label(this)->setTextFormat(Qt::PlainText);
    Label(this)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetAutoSize(bool autoSize)
{
    // Only a change measures: a design that stores AutoSize as it already is
    // keeps the label's stored size, so a written design reads back the same.
    if (autoSize == m_autoSize)
        return;
    m_autoSize = autoSize;
    AdjustBounds();
}

QString TLabel::Caption() const
{
    return Label(this)->text();
}

void TLabel::SetCaption(const QString& caption)
{
    if (caption == Caption())
        return; // as SetAutoSize: only a change measures
    // The text goes in first because AdjustBounds reads it back from the widget.
    Label(this)->setText(caption);
    AdjustBounds();
}

// Only the two setters call this, so a font change alone leaves the old size.
void TLabel::AdjustBounds()
{
    if (!m_autoSize)
        return;
    const QFontMetrics metrics(Widget()->font());
    const QString text = Caption();
    Widget()->resize(metrics.horizontalAdvance(text.isEmpty() ? QStringLiteral(" ") : text),
                     metrics.height());
}
