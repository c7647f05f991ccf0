// Events: a handler, either any callable or a method bound by name from a
// stored design. An unassigned event is empty and is not called.
#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaType>
#include <QObject>

#include <functional>
#include <memory>
#include <utility>

// A handler named in a stored design: a method of `target` called `name`.
struct TMethodRef
{
    QObject* target = nullptr;
    QByteArray name;
};

template <typename... Args>
class TEvent
{
    using Handler = std::function<void(Args...)>;

public:
    TEvent() { (void)s_bindable; }

    template <typename F>
        requires(std::is_invocable_v<F&, Args...> && !std::is_same_v<std::decay_t<F>, TEvent>)
    TEvent(F handler) : m_handler(std::make_shared<const Handler>(std::move(handler)))
    {
    }

    template <typename T>
    TEvent(T* object, void (T::*method)(Args...))
        : TEvent([object, method](Args... args) { (object->*method)(std::move(args)...); })
    {
    }

    explicit operator bool() const noexcept { return m_handler && *m_handler; }
    void operator()(Args... args) const
    {
        // Held for the call: a handler may assign its own event anew, or clear it.
        const std::shared_ptr<const Handler> handler = m_handler;
        (*handler)(std::move(args)...);
    }

    // The handler's name when it was bound from a design; empty otherwise.
    const TMethodRef& Method() const noexcept { return m_method; }

    // Binds the target's method of that name whose parameters are exactly Args;
    // the result is empty when there is none.
    static TEvent Bind(const TMethodRef& ref)
    {
        if (!ref.target)
            return {};
        const QMetaObject* meta = ref.target->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.name() != ref.name || !HasParameters(method))
                continue;
            TEvent event([target = ref.target, i](Args... args) {
                void* argv[] = {nullptr, static_cast<void*>(std::addressof(args))...};
                QMetaObject::metacall(target, QMetaObject::InvokeMetaMethod, i, argv);
            });
            event.m_method = ref;
            return event;
        }
        return {};
    }

private:
    static bool HasParameters(const QMetaMethod& method)
    {
        if (method.parameterCount() != int(sizeof...(Args)))
            return false;
        [[maybe_unused]] int k = 0;
        return ((method.parameterMetaType(k++) == QMetaType::fromType<Args>()) && ...);
    }

    static TMethodRef MethodOf(const TEvent& event) { return event.m_method; }

    // Lets a stored design name handlers: a name converts to a bound event and back.
    static inline const bool s_bindable =
        QMetaType::registerConverter<TMethodRef, TEvent>(&Bind) &&
        QMetaType::registerConverter<TEvent, TMethodRef>(&MethodOf);

    std::shared_ptr<const Handler> m_handler; // shared, so a call can hold it
    TMethodRef m_method;
};

class TObject;
using TNotifyEvent = TEvent<TObject*>;
