// Controls: components that show a Qt widget in their owner's window. Places
// and sizes are in pixels of the owner's client area.
#pragma once

#include "framework/classes.h"

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace framework {
// a * m / d, rounded to the nearest whole number.
std::int32_t MulDiv(std::int32_t a, std::int32_t m, std::int32_t d);
// Runs an event handler as the event loop would: an exception that leaves it
// goes to the application's default handling.
void Dispatch(const std::function<void()>& handler);
} // namespace framework

class TControl : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t Left READ Left WRITE SetLeft)
    Q_PROPERTY(std::int32_t Top READ Top WRITE SetTop)
    Q_PROPERTY(std::int32_t Width READ Width WRITE SetWidth)
    Q_PROPERTY(std::int32_t Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
public:
    ~TControl() override;

    QWidget* Widget() const { return m_widget.get(); }

    std::int32_t Left() const;
    void SetLeft(std::int32_t left);
    std::int32_t Top() const;
    void SetTop(std::int32_t top);
    std::int32_t Width() const;
    void SetWidth(std::int32_t width);
    std::int32_t Height() const;
    void SetHeight(std::int32_t height);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Scales places and sizes by m / d, as a window read at another screen density does.
    virtual void ChangeScale(std::int32_t m, std::int32_t d);

protected:
    // Takes the widget; an owner that is a form shows it in its window.
    TControl(TComponent* owner, QWidget* widget);

private:
    std::unique_ptr<QWidget> m_widget;
};

// A control that takes the keyboard focus, in the order of TabOrder.
class TWinControl : public TControl
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t TabOrder READ TabOrder WRITE SetTabOrder)
public:
    std::int32_t TabOrder() const { return m_tabOrder; }
    void SetTabOrder(std::int32_t order) { m_tabOrder = order; }

protected:
    TWinControl(TComponent* owner, QWidget* widget);

private:
    std::int32_t m_tabOrder = -1;
};
