/*
 * Wraps a Qt widget as a component: places, sizes and the enabled state are read from and written
 * to the widget itself, so no second copy can drift from it. A control whose owner is a form
 * becomes a child of that form's window, and focusable controls also accept Tab and clicks. The
 * two helpers serve scaling and the running of event handlers.
 */
#include "framework/widgets/controls.h"

#include "framework/application.h"
#include "framework/widgets/forms.h"

#include <QWidget>

#include <cmath>
#include <exception>

namespace framework {

std::int32_t MulDiv(std::int32_t a, std::int32_t m, std::int32_t d)
{
    // The product is formed in double, since two 32-bit values can multiply past the 32-bit range.
    // Halves round away from zero: 13 * 120 / 96 is 16.25 and gives 16, -11 * 120 / 96 is -13.75
    // and gives -14.
    return static_cast<std::int32_t>(std::lround(double(a) * m / d));
}

void Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace framework

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), m_widget(widget)
{
    if (auto* form = qobject_cast<TForm*>(owner))
        m_widget->setParent(form->Widget());
}

TControl::~TControl() = default;

std::int32_t TControl::Left() const
{
    return m_widget->x();
}

void TControl::SetLeft(std::int32_t left)
{
    m_widget->move(left, m_widget->y());
}

std::int32_t TControl::Top() const
{
    return m_widget->y();
}

void TControl::SetTop(std::int32_t top)
{
    m_widget->move(m_widget->x(), top);
}

std::int32_t TControl::Width() const
{
    return m_widget->width();
}

void TControl::SetWidth(std::int32_t width)
{
    m_widget->resize(width, m_widget->height());
}

std::int32_t TControl::Height() const
{
    return m_widget->height();
}

void TControl::SetHeight(std::int32_t height)
{
    m_widget->resize(m_widget->width(), height);
}

bool TControl::Enabled() const
{
    return m_widget->isEnabled();
}

void TControl::SetEnabled(bool enabled)
{
    m_widget->setEnabled(enabled);
}

void TControl::ChangeScale(std::int32_t m, std::int32_t d)
{
    using framework::MulDiv;
    // All four values are read before setGeometry changes any of them.
    m_widget->setGeometry(MulDiv(Left(), m, d), MulDiv(Top(), m, d), MulDiv(Width(), m, d),
                          MulDiv(Height(), m, d));
}

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget)
{
    widget->setFocusPolicy(Qt::StrongFocus);
}
