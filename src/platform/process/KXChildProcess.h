#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// One child program started from an argv vector (never through a shell). The child is
// always reaped: Wait does it, and the destructor waits for a child nobody waited for.
class KXChildProcess {
public:
    // Where the child's standard output or error goes. Its input is /dev/null.
    enum class Stream { kNull, kCapture, kInherit };

    struct Options {
        std::string workingDir; // empty: the caller's current folder
        Stream out = Stream::kNull;
        Stream err = Stream::kNull;
        // With out = kCapture: the output is handed over as it arrives instead of being
        // kept. A false return stops reading (the child then gets a broken pipe).
        std::function<bool(const char* data, size_t size)> outSink;
        // The child leads a session of its own, so a signal to our terminal or process
        // group does not reach it (a started game outlives the launcher's terminal).
        bool newSession = false;
    };

    KXChildProcess() = default;
    ~KXChildProcess();
    KXChildProcess(const KXChildProcess&) = delete;
    KXChildProcess& operator=(const KXChildProcess&) = delete;
    KXChildProcess(KXChildProcess&& other) noexcept;
    KXChildProcess& operator=(KXChildProcess&& other) noexcept;

    // Starts argv[0] with the arguments argv[1..]. A program name without a '/' is looked
    // up on PATH. False (with the errno value in Error) when the child could not be
    // started, the program missing included, or when a child is already running.
    bool Start(const std::vector<std::string>& argv, const Options& options);
    bool Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    int Error() const { return m_error; }

    // Collects captured output until the child closes it, then reaps the child. The exit
    // code (0..255), or -1 when the child ended by a signal (TermSignal) or none runs.
    int Wait();
    int TermSignal() const { return m_termSignal; }

    const std::string& CapturedOut() const { return m_out; }
    // The output sink refused data during the last Wait.
    bool SinkFailed() const { return m_sinkFailed; }
    const std::string& CapturedErr() const { return m_err; }

    // Start, then Wait: the exit code, or -1 when it could not start or ended by a signal.
    static int Run(const std::vector<std::string>& argv, const Options& options);

    // Lets the running child go on alone: it is reaped in the background when it ends,
    // and this object no longer knows it. The child's id, or -1 when none runs.
    pid_t Detach();
    static int Run(const std::vector<std::string>& argv) { return Run(argv, Options{}); }

private:
    void Reset();
    void ClosePipes();
    void Drain();

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_error = 0;
    int m_termSignal = 0;
    bool m_sinkFailed = false;
    std::function<bool(const char*, size_t)> m_outSink;
    std::string m_out;
    std::string m_err;
};
