/*
 * Lets worker tests run without a real engine. Install gives KXTaskEngineHelper a factory whose
 * engines share one state object, so a test scripts results before a run and reads operations and
 * requests after it. SetRequest has to come before an operation, since the operation's name and
 * callbacks come from the stored request. The state's mutex is held only while a run is recorded
 * and its script read, not while callbacks play.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/impl/KXTaskEngineHelper.h"

// Stands in for the engine behind the workers: records each operation ("install",
// "repair", "update:<mode>", "check:<mode>") with its request, and answers from a script.
// An operation first plays the request's bound callbacks (when playCallbacks is set),
// then calls onRun, then returns the next scripted result of its kind (Success, or
// NoUpdateNeeded for checks, when the script is empty).
struct KXFakeTaskEngineState {
    std::mutex mutex;
    std::vector<std::string> ops;
    // Filled together with ops, so the same index in both belongs to the same operation.
    std::vector<KXEngine::KXEngineRequest> requests;
    std::deque<KXEngine::KXEngineResult> results;      // install, repair, update
    std::deque<KXEngine::KXEngineResult> checkResults; // checks
    bool playCallbacks = false;
    std::string abortName; // given to onAborted on Aborted
    KXEngine::KXEngineVersionInfo versions{L"1.0", L"2.0", L"1.0", L"1.5"};
    std::function<void(const std::string& op)> onRun;

    // Returns a copy made under the lock, so a test can compare it while another thread is still
    // running. The caller must not hold mutex already, as std::mutex is not recursive.
    std::vector<std::string> Ops()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ops;
    }
};

class KXFakeTaskEngine : public KXTaskEngineHelper::Engine {
public:
    explicit KXFakeTaskEngine(std::shared_ptr<KXFakeTaskEngineState> state) : m_state(std::move(state)) {}

    static void Install(const std::shared_ptr<KXFakeTaskEngineState>& state)
    {
        // The factory keeps its own shared_ptr, so the state lives at least as long as the factory
        // does.
        KXTaskEngineHelper::SetEngineFactory([state] { return std::make_unique<KXFakeTaskEngine>(state); });
    }

    void SetRequest(const KXEngine::KXEngineRequest& request) override { m_request = request; }
    KXEngine::KXEngineResult DoInstall() override { return Run("install", false); }
    KXEngine::KXEngineResult DoRepair() override { return Run("repair", false); }
    KXEngine::KXEngineResult DoUpdate(int kind) override
    {
        // The mode comes from the request and the kind from the argument: mode 1 with kind 0 is
        // recorded as update:1:0.
        return Run("update:" + std::to_string(m_request.updateMode) + ":" + std::to_string(kind), false);
    }
    KXEngine::KXEngineResult CheckUpdateNeeded(int kind) override
    {
        return Run("check:" + std::to_string(m_request.updateMode) + ":" + std::to_string(kind), true);
    }

private:
    KXEngine::KXEngineResult Run(const std::string& op, bool check)
    {
        KXEngine::KXEngineResult result = check ? KXEngine::KXEngineResult::NoUpdateNeeded
                                                : KXEngine::KXEngineResult::Success;
        // Copies taken under the lock, so that the callbacks and onRun can be called after it is
        // released.
        bool play;
        std::string abortName;
        KXEngine::KXEngineVersionInfo versions;
        std::function<void(const std::string&)> onRun;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->ops.push_back(op);
            m_state->requests.push_back(m_request);
            auto& script = check ? m_state->checkResults : m_state->results;
            if (!script.empty()) {
                result = script.front();
                script.pop_front();
            }
            // Checks play no callbacks, even when playCallbacks is set.
            play = m_state->playCallbacks && !check;
            abortName = m_state->abortName;
            versions = m_state->versions;
            onRun = m_state->onRun;
        }
        if (play)
            Play(result, abortName, versions);
        // Runs without the mutex and after op is recorded, so it may block while other threads
        // record their own operations.
        if (onRun)
            onRun(op);
        return result;
    }

    void Play(KXEngine::KXEngineResult result, const std::string& abortName,
              const KXEngine::KXEngineVersionInfo& versions)
    {
        const KXEngine::KXEngineRequest& q = m_request;
        for (int phase = 1; phase <= 9; ++phase) {
            if (q.onWorkPhase)
                q.onWorkPhase(static_cast<KXEngine::KXEngineWorkPhase>(phase));
        }
        if (q.onFileProgress)
            q.onFileProgress(3, 10);
        if (q.onDownloadProgress) {
            KXEngine::KXDownloadProgress p;
            // Both byte counts exceed 4294967295, so a cut to 32 bits on the way to an event would
            // show.
            p.bytesDone = 5000000000LL;
            p.bytesTotal = 6000000000LL;
            p.speedBps = 50;
            q.onDownloadProgress(p);
        }
        if (q.onPackageProgress) {
            q.onPackageProgress(1, 2, "p0.zip");
            q.onPackageProgress(2, 2, "");
        }
        if (q.onVersionInfo)
            q.onVersionInfo(versions);
        // An empty scripted name reaches the callback as a null pointer, not as an empty string.
        if (result == KXEngine::KXEngineResult::Aborted && q.onAborted)
            q.onAborted(abortName.empty() ? nullptr : abortName.c_str());
    }

    std::shared_ptr<KXFakeTaskEngineState> m_state;
    KXEngine::KXEngineRequest m_request;
};
