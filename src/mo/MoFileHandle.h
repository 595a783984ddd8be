#pragma once

// An owned file descriptor; closed when the handle goes away. Move-only.
class MoFileHandle {
public:
    MoFileHandle() = default;
    explicit MoFileHandle(int fd) : m_fd(fd) {}
    ~MoFileHandle();
    MoFileHandle(MoFileHandle&& other) noexcept;
    MoFileHandle& operator=(MoFileHandle&& other) noexcept;
    MoFileHandle(const MoFileHandle&) = delete;
    MoFileHandle& operator=(const MoFileHandle&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

    // Closes now; false when the system reports an error on close.
    bool Close();

private:
    int m_fd = -1;
};
