#include "common/KXRollingFileSink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

} // namespace

KXRollingFileSink::KXRollingFileSink(std::string fileName, uint64_t maxFileSize, int maxFiles,
                                     std::unique_ptr<spdlog::formatter> formatter)
    : spdlog::sinks::base_sink<std::mutex>(std::move(formatter)), m_maxFileSize(maxFileSize), m_maxFiles(maxFiles)
{
    // Names may come from a Windows-style command line.
    std::replace(fileName.begin(), fileName.end(), '\\', '/');
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        m_stem = fileName.substr(0, dot);
        m_ext = fileName.substr(dot + 1);
    } else {
        m_stem = std::move(fileName);
    }
}

KXRollingFileSink::~KXRollingFileSink()
{
    Close();
}

std::string KXRollingFileSink::GenerationName(int n) const
{
    std::string name = m_stem;
    if (n > 0)
        name += "." + std::to_string(n);
    if (!m_ext.empty())
        name += "." + m_ext;
    return name;
}

void KXRollingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    try {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        m_line.clear();
        m_line.reserve(formatted.size() + 8);
        for (const char c : formatted) {
            if (c == '\n')
                m_line.push_back('\r');
            m_line.push_back(c);
        }
        if (!m_opened) {
            // Set before the attempt, so a failed open is not repeated for each message.
            m_opened = true;
            Open();
        }
        // A file that never opened has no known size, so it never rolls.
        if (m_size != kUnknownSize && m_size > m_maxFileSize && m_maxFiles > 0)
            Roll();
        // The size was checked before this line was added, so a file may pass the limit by its
        // last line.
        Write(m_line.data(), m_line.size());
    } catch (...) {
        // Lines are lost rather than reported.
    }
}

void KXRollingFileSink::Open()
{
    m_size = kUnknownSize;
    const std::string name = GenerationName(0);
    // A link or a FIFO planted at the name must neither redirect the lines nor hold the
    // program: only a regular file of that name is written.
    m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (m_fd < 0)
        return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return;
    }
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_size = static_cast<uint64_t>(st.st_size);
    if (m_size == 0)
        Write(kUtf8Bom, sizeof kUtf8Bom - 1);
}

void KXRollingFileSink::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void KXRollingFileSink::Roll()
{
    Close();
    // Failures here leave whatever names are left; the log carries on regardless.
    ::unlink(GenerationName(m_maxFiles - 1).c_str());
    // Goes from the oldest down, so no rename overwrites a file still to be moved. With m_maxFiles
    // 3, generation 2 is unlinked, 1 becomes 2 and 0 becomes 1.
    for (int i = m_maxFiles - 2; i >= 0; --i)
        ::rename(GenerationName(i).c_str(), GenerationName(i + 1).c_str());
    Open();
}

void KXRollingFileSink::Write(const char* data, size_t size)
{
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Counts the bytes really written, also after a partial write.
    if (m_size != kUnknownSize)
        m_size += done;
}
