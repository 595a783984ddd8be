#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// The fake game program (tests/programs/kx_fake_game.cpp) and its record.
std::string KXFakeGameProgram();

struct KXFakeGameRecord {
    pid_t pid = 0;
    std::string cwd;
    std::string exe;
    unsigned long window = 0;
    std::vector<std::string> args;
};

// Waits up to the time-out for the record file to appear, then parses it. False when it
// never appeared.
bool KXReadFakeGameRecord(const std::filesystem::path& file, KXFakeGameRecord& record,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the process is gone (killed or ended and reaped by whoever started it).
bool KXWaitProcessGone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Kills each process (SIGKILL) and waits until it is gone: what a test started must not
// outlive it.
void KXKillProcesses(const std::vector<pid_t>& pids);

// A game that is a shell script: "#!" + interpreterLine, then it waits in the shell itself
// (no child process) until killed, reading a FIFO beside it that nobody writes.
void KXWriteScriptGame(const std::filesystem::path& script, const std::string& interpreterLine);

// Starts argv[0] with those arguments as a child of this process under exactly that id,
// the way a later process takes the id of one that ended. -1 when the id is taken or the
// kernel does not let this process choose ids (it needs CAP_SYS_ADMIN).
pid_t KXSpawnWithPid(pid_t pid, const std::vector<std::string>& argv);
