/*
 * Closes an owned descriptor exactly once, with -1 marking a handle that owns nothing.
 */
#include "mo/MoFileHandle.h"

#include <unistd.h>
#include <utility>

MoFileHandle::~MoFileHandle()
{
    Close();
}

MoFileHandle::MoFileHandle(MoFileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

MoFileHandle& MoFileHandle::operator=(MoFileHandle&& other) noexcept
{
    // Without this check a self-move would close its own descriptor.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool MoFileHandle::Close()
{
    if (m_fd < 0)
        return true;
    // Emptied before the result is known, so a failed close is not repeated by the destructor.
    const int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0;
}
