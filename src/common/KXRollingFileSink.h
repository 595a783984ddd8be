#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

// The log's file appender: UTF-8 with a byte-order mark on a new or empty file, CR LF
// line ends, and roll-over to <stem>.1.<ext> ... <stem>.<maxFiles-1>.<ext> once the file
// has grown past the size limit. Nothing it does fails towards the logger: a file that
// cannot be opened or written just loses the lines.
class KXRollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    KXRollingFileSink(std::string fileName, uint64_t maxFileSize, int maxFiles,
                      std::unique_ptr<spdlog::formatter> formatter);
    ~KXRollingFileSink() override;

    KXRollingFileSink(const KXRollingFileSink&) = delete;
    KXRollingFileSink& operator=(const KXRollingFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    // Name of generation n (0 is the live file): "Launch.log" -> "Launch.2.log".
    std::string GenerationName(int n) const;

    void Open();
    void Close();
    void Roll();
    void Write(const char* data, size_t size);

    std::string m_stem;
    std::string m_ext;
    uint64_t m_maxFileSize;
    int m_maxFiles;
    int m_fd = -1;
    bool m_opened = false;
    uint64_t m_size = kUnknownSize;
    std::string m_line;
};
