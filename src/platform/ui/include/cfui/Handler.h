#pragma once
// An assignable event handler: a std::function with an optional owner tag, so a component can
// keep, replace and later unhook only the handler it installed itself.
#include <functional>
#include <utility>

template <class Sig> class THandler;

template <class R, class... A> class THandler<R(A...)> {
public:
    using Function = std::function<R(A...)>;

    THandler() = default;
    THandler(Function f, const void* owner = nullptr) : m_fn(std::move(f)), m_owner(m_fn ? owner : nullptr) {}

    void set(Function f, const void* owner = nullptr)
    {
        m_fn = std::move(f);
        m_owner = m_fn ? owner : nullptr;
    }
    void clear()
    {
        m_fn = nullptr;
        m_owner = nullptr;
    }
    // Unhooks only when the handler is still the one the owner installed.
    bool clearIfOwner(const void* owner)
    {
        if (!m_fn || m_owner != owner)
            return false;
        clear();
        return true;
    }
    const void* owner() const { return m_owner; }
    bool isOwnedBy(const void* owner) const { return m_fn && m_owner == owner; }
    explicit operator bool() const { return static_cast<bool>(m_fn); }
    const Function& function() const { return m_fn; }

    // Calls the handler when one is assigned (a default R otherwise).
    template <class... B> R operator()(B&&... args) const
    {
        if (!m_fn) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return m_fn(std::forward<B>(args)...);
    }

private:
    Function m_fn;
    const void* m_owner = nullptr;
};
