#pragma once

#include <windows.h>

namespace qm {

// A handle of the system's, closed by `Close` when its holder goes. INVALID_HANDLE_VALUE
// is none, as every function whose handles this holds reports a failure.
template<BOOL(WINAPI *Close)(HANDLE)>
class UniqueHandle final
{
public:
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            Close(m_handle);
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    HANDLE get() const { return m_handle; }
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

} // namespace qm
