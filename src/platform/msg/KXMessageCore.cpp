/*
 * Provides window handles, sent and posted messages, timers, modal loops and quit in the manner of
 * Win32, on top of GLib's default main context. Their state lives in one Core under m_mutex; three
 * GLib sources look at its queues and call the window procedures when the context runs. A post
 * queues its message and wakes the context, while a send from another thread also waits until its
 * message is done. Procedures and payload deleters run with the mutex released, so they may call
 * back into the core.
 */
#include "platform/msg/KXMessageCore.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/sync/KXClock.h"

namespace {

// One entry of the handle table. Slots are reused, and the generation goes up each time a window
// in one is destroyed, so a handle kept from an earlier window no longer matches.
struct Slot {
    uint32_t generation = 1;
    bool alive = false;
    bool destroying = false;
    std::shared_ptr<KXWindowProc> procedure;
    void* userData = nullptr;
    bool endPending = false; // EndDialog before KXRunModal
    intptr_t endResult = 0;
};

// Shared by the waiting sender and the thread that answers, so it lives until both have let go.
// result and done are written and read under m_mutex.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// deleter, which may be null, frees what lParam stands for when the message is dropped; once a
// message is delivered, the payload is the procedure's.
struct PostedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    KXPayloadDeleter deleter;
};

struct Timer {
    uint32_t intervalMs = 0;
    uint64_t dueMs = 0;
    uint64_t order = 0; // ties on the due time go by when the timer was armed
};

// One KXRunModal in progress. result stays -1 when the loop stops for another reason than
// EndDialog.
struct ModalFrame {
    HWND window;
    bool ended = false;
    intptr_t result = -1;
};

// GLib allocates the whole struct but deals in GSource pointers, so base has to come first for the
// casts to hold.
struct CoreSource {
    GSource base;
    int kind;
};

enum SourceKind { kSentSource, kPostedSource, kTimerSource };

// Payload deleters run outside the core's lock: a destructor may post again.
void RunDeleters(std::vector<PostedMessage>& dropped)
{
    for (auto& p : dropped) {
        if (p.deleter)
            p.deleter(p.lParam);
    }
    dropped.clear();
}

class Core {
public:
    static Core& Get()
    {
        // Never destroyed: threads that outlive main must not meet a dead core.
        static Core* core = new Core();
        return *core;
    }

    HWND Create(KXWindowProc procedure, void* userData)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = static_cast<uint32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& s = m_slots[index];
        s.alive = true;
        s.destroying = false;
        // Shared so that a call in progress keeps its procedure alive while SetProcedure or
        // Destroy lets go of it in the slot.
        s.procedure = std::make_shared<KXWindowProc>(std::move(procedure));
        s.userData = userData;
        s.endPending = false;
        return MakeHandle(index, s.generation);
    }

    // Sends WM_DESTROY and WM_NCDESTROY while the handle is still valid, so both handlers can use
    // the window, and only then frees the slot and clears what was queued for it. A second call
    // made from within these handlers finds the destroying mark and gives false.
    bool Destroy(HWND window)
    {
        std::shared_ptr<KXWindowProc> procedure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Slot* s = FindLocked(window);
            if (!s || s->destroying)
                return false;
            s->destroying = true;
            procedure = s->procedure;
        }
        (*procedure)(window, WM_DESTROY, 0, 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (Slot* s = FindLocked(window))
                procedure = s->procedure; // WM_DESTROY may have replaced it
        }
        (*procedure)(window, WM_NCDESTROY, 0, 0);

        std::vector<PostedMessage> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The destroying mark keeps the slot; should it be gone, there is nothing to free.
            if (Slot* s = FindLocked(window)) {
                s->alive = false;
                s->destroying = false;
                s->procedure.reset();
                s->userData = nullptr;
                s->endPending = false;
                // From here on the old handle matches nothing. After 0xFFFFFFFF the count restarts
                // at 1, the value of a new slot.
                if (++s->generation == 0)
                    s->generation = 1;
                m_free.push_back(IndexOf(window));
            }

            // Senders still waiting for this window are released with 0 here instead of by a later
            // dispatch.
            for (auto it = m_sent.begin(); it != m_sent.end();) {
                if ((*it)->window == window) {
                    (*it)->result = 0;
                    (*it)->done = true;
                    it = m_sent.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = m_posted.begin(); it != m_posted.end();) {
                if (it->window == window) {
                    dropped.push_back(*it);
                    it = m_posted.erase(it);
                } else {
                    ++it;
                }
            }
            // The key holds the full handle with its generation, so a later window in the same
            // slot starts without timers.
            for (auto it = m_timers.begin(); it != m_timers.end();) {
                if (it->first.first == window.value)
                    it = m_timers.erase(it);
                else
                    ++it;
            }
        }
        m_sentDone.notify_all();
        RunDeleters(dropped);
        Wake();
        return true;
    }

    bool IsAlive(HWND window)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return FindLocked(window) != nullptr;
    }

    // A call already running finishes with the old procedure; messages looked up after this get
    // the new one.
    bool SetProcedure(HWND window, KXWindowProc procedure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* s = FindLocked(window);
        if (!s || !procedure)
            return false;
        s->procedure = std::make_shared<KXWindowProc>(std::move(procedure));
        return true;
    }

    void* UserData(HWND window)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* s = FindLocked(window);
        return s ? s->userData : nullptr;
    }

    // Takes the payload over in both outcomes: for a window that is gone the deleter runs at once
    // and the result is false, so a caller that gave a deleter must not free the payload again.
    bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, KXPayloadDeleter deleter)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (FindLocked(window)) {
                m_posted.push_back(PostedMessage{window, message, wParam, lParam, deleter});
                Wake();
                return true;
            }
        }
        if (deleter)
            deleter(lParam);
        return false;
    }

    // On the message thread the procedure is called directly, ahead of anything queued, because
    // waiting there would block the thread that has to answer. Other threads queue a shared record
    // and sleep; the wait gives up the mutex, which lets DispatchSent or Destroy fill in the
    // result. A window that is gone gives 0.
    LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (KXIsMessageThread()) {
            std::shared_ptr<KXWindowProc> procedure = ProcedureOf(window);
            return procedure ? (*procedure)(window, message, wParam, lParam) : 0;
        }
        auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam});
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!FindLocked(window))
            return 0;
        m_sent.push_back(sent);
        Wake();
        // notify_all wakes each waiting sender, so each one tests its own record.
        m_sentDone.wait(lock, [&] { return sent->done; });
        return sent->result;
    }

    // Handles every sent message waiting; true when there was one.
    bool DispatchSent()
    {
        bool any = false;
        for (;;) {
            std::shared_ptr<SentMessage> sent;
            std::shared_ptr<KXWindowProc> procedure;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_sent.empty())
                    return any;
                sent = m_sent.front();
                // Taken off before the call, so a nested loop in the procedure does not handle
                // this message a second time and can go on with the ones behind it.
                m_sent.pop_front();
                if (Slot* s = FindLocked(sent->window))
                    procedure = s->procedure;
            }
            any = true;
            // A window that went away after the send is answered with 0, which still releases the
            // sender.
            const LRESULT result = procedure ? (*procedure)(sent->window, sent->message, sent->wParam, sent->lParam)
                                             : 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                sent->result = result;
                sent->done = true;
            }
            m_sentDone.notify_all();
        }
    }

    // False only when the queue was empty; a message whose window is gone counts as handled once
    // its payload is freed.
    bool DispatchOnePosted()
    {
        PostedMessage posted;
        std::shared_ptr<KXWindowProc> procedure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_posted.empty())
                return false;
            posted = m_posted.front();
            m_posted.pop_front();
            if (Slot* s = FindLocked(posted.window))
                procedure = s->procedure;
        }
        if (procedure) {
            (*procedure)(posted.window, posted.message, posted.wParam, posted.lParam);
        } else if (posted.deleter) {
            posted.deleter(posted.lParam);
        }
        return true;
    }

    // Setting an id the window already uses gives that timer a new interval and due time. Id 0 is
    // refused, as 0 is also the answer for failure.
    uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t intervalMs)
    {
        if (id == 0)
            return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!FindLocked(window))
            return 0;
        Timer& t = m_timers[{window.value, id}];
        t.intervalMs = intervalMs;
        t.dueMs = KXMonotonicMs() + intervalMs;
        t.order = ++m_timerOrder;
        Wake();
        return id;
    }

    bool KillTimer(HWND window, uintptr_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.erase({window.value, id}) > 0;
    }

    // Milliseconds until the next timer is due (0: one is due, -1: none).
    int TimerWaitMs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timers.empty())
            return -1;
        uint64_t due = UINT64_MAX;
        for (auto& t : m_timers)
            due = std::min(due, t.second.dueMs);
        const uint64_t now = KXMonotonicMs();
        if (due <= now)
            return 0;
        // The cap keeps a long wait within int; the context then wakes before the timer is due and
        // asks again.
        return static_cast<int>(std::min<uint64_t>(due - now, INT32_MAX));
    }

    // Serves the timer with the earliest due time, and among equal ones the one armed first.
    // Handle, id and procedure are copied out under the mutex, because the procedure may kill the
    // timer or destroy the window.
    bool DispatchOneTimer()
    {
        HWND window;
        uintptr_t id = 0;
        std::shared_ptr<KXWindowProc> procedure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint64_t now = KXMonotonicMs();
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.dueMs > now)
                    continue;
                if (next == m_timers.end() || it->second.dueMs < next->second.dueMs ||
                    (it->second.dueMs == next->second.dueMs && it->second.order < next->second.order))
                    next = it;
            }
            if (next == m_timers.end())
                return false;
            window = KXHwnd{next->first.first};
            id = next->first.second;
            // Armed again from now, not from the old due time, so missed periods are not made up:
            // a 100 ms timer due at 1000 and served at 1350 is next due at 1450. The new order
            // number puts it behind others with the same due time.
            next->second.dueMs = now + next->second.intervalMs;
            next->second.order = ++m_timerOrder;
            if (Slot* s = FindLocked(window))
                procedure = s->procedure;
        }
        if (procedure)
            (*procedure)(window, WM_TIMER, id, 0);
        return true;
    }

    bool HasSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_sent.empty();
    }

    bool HasPosted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_posted.empty();
    }

    // The frame can start out ended, and the loop then runs no round: a window that is gone leaves
    // the result at -1, and an earlier EndDialog hands over its stored result, which is used up
    // here.
    std::shared_ptr<ModalFrame> PushModal(HWND window)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto frame = std::make_shared<ModalFrame>();
        frame->window = window;
        Slot* s = FindLocked(window);
        if (!s) {
            frame->ended = true;
        } else if (s->endPending) {
            s->endPending = false;
            frame->ended = true;
            frame->result = s->endResult;
        }
        m_modals.push_back(frame);
        return frame;
    }

    void PopModal(const std::shared_ptr<ModalFrame>& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modals.erase(std::remove(m_modals.begin(), m_modals.end(), frame), m_modals.end());
    }

    // The pending quit is only looked at, not taken, so it ends the enclosing modal loops one
    // after another and then the main loop, which takes it.
    bool ModalGoesOn(const ModalFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !frame.ended && !m_quitPending && FindLocked(frame.window);
    }

    intptr_t ModalResult(const ModalFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return frame.ended ? frame.result : -1;
    }

    // Ends the innermost loop of this window that is still going; when two are nested, a second
    // call reaches the outer one. With none left the result waits in the slot for the next
    // KXRunModal, and a further early call overwrites it.
    bool EndDialog(HWND window, intptr_t result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* s = FindLocked(window);
        if (!s)
            return false;
        for (auto it = m_modals.rbegin(); it != m_modals.rend(); ++it) {
            if ((*it)->window == window && !(*it)->ended) {
                (*it)->ended = true;
                (*it)->result = result;
                Wake();
                return true;
            }
        }
        s->endPending = true;
        s->endResult = result;
        return true;
    }

    // The first exit code stands until the quit is taken; later calls do not change it.
    void Quit(int exitCode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_quitPending) {
            m_quitPending = true;
            m_quitCode = exitCode;
        }
        Wake();
    }

    // exitCode may be null, and is left untouched while no quit is pending.
    bool QuitPending(int* exitCode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (exitCode && m_quitPending)
            *exitCode = m_quitCode;
        return m_quitPending;
    }

    int TakeQuit()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quitPending = false;
        return m_quitCode;
    }

    UINT QueueStatus()
    {
        UINT flags = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_sent.empty())
                flags |= QS_SENDMESSAGE;
            if (!m_posted.empty())
                flags |= QS_POSTMESSAGE;
        }
        // TimerWaitMs locks m_mutex itself and the mutex is not recursive, so this has to come
        // after the block above.
        if (TimerWaitMs() == 0)
            flags |= QS_TIMER;
        return flags;
    }

    // Also works when the context is not blocking yet: its next round then returns without
    // waiting, so a message queued just before the poll is not slept through.
    static void Wake() { g_main_context_wakeup(g_main_context_default()); }

private:
    Core()
    {
        // A lower number goes first in GLib: sent messages come before posted ones, and timers get
        // their turn only when no posted message is ready.
        AttachSource(kSentSource, G_PRIORITY_HIGH);
        AttachSource(kPostedSource, G_PRIORITY_DEFAULT);
        AttachSource(kTimerSource, G_PRIORITY_DEFAULT + 1);
    }

    // The generation fills the upper half and index + 1 the lower, so no handle is 0: index 2 in
    // generation 5 gives 0x0000000500000003.
    static HWND MakeHandle(uint32_t index, uint32_t generation)
    {
        return KXHwnd{(static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index) + 1)};
    }

    static uint32_t IndexOf(HWND window) { return static_cast<uint32_t>(window.value & 0xFFFFFFFFu) - 1; }

    // The caller holds m_mutex. The pointer goes into m_slots, which Create may reallocate, so it
    // must not be used after the mutex is released.
    Slot* FindLocked(HWND window)
    {
        const uint64_t low = window.value & 0xFFFFFFFFu;
        if (low == 0 || low > m_slots.size())
            return nullptr;
        Slot& s = m_slots[low - 1];
        if (!s.alive || s.generation != static_cast<uint32_t>(window.value >> 32))
            return nullptr;
        return &s;
    }

    std::shared_ptr<KXWindowProc> ProcedureOf(HWND window)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* s = FindLocked(window);
        return s ? s->procedure : nullptr;
    }

    static gboolean Ready(int kind)
    {
        Core& core = Get();
        switch (kind) {
        case kSentSource:
            return core.HasSent();
        case kPostedSource:
            return core.HasPosted();
        default:
            return core.TimerWaitMs() == 0;
        }
    }

    // timeout bounds the poll that follows. For timers it is the time to the next due one; the two
    // queues set no bound and rely on Wake.
    static gboolean SourcePrepare(GSource* source, gint* timeout)
    {
        const int kind = reinterpret_cast<CoreSource*>(source)->kind;
        *timeout = kind == kTimerSource ? Get().TimerWaitMs() : -1;
        return Ready(kind);
    }

    static gboolean SourceCheck(GSource* source) { return Ready(reinterpret_cast<CoreSource*>(source)->kind); }

    static gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer)
    {
        Core& core = Get();
        switch (reinterpret_cast<CoreSource*>(source)->kind) {
        case kSentSource:
            core.DispatchSent();
            break;
        case kPostedSource:
            // One at a time, so sent messages and GTK's input get their turn in between.
            core.DispatchOnePosted();
            break;
        default:
            core.DispatchOneTimer();
            break;
        }
        return G_SOURCE_CONTINUE;
    }

    void AttachSource(int kind, int priority)
    {
        // Static because GLib keeps a pointer to this table for as long as the sources live.
        static GSourceFuncs funcs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(CoreSource));
        reinterpret_cast<CoreSource*>(source)->kind = kind;
        g_source_set_priority(source, priority);
        // A nested loop started by a procedure must still see the core's messages.
        g_source_set_can_recurse(source, TRUE);
        g_source_set_name(source, "KXMessageCore");
        g_source_attach(source, g_main_context_default());
        // The context holds its own reference since the attach, so the source stays.
        g_source_unref(source);
    }

    std::mutex m_mutex;
    // Signalled under no lock after done was set under m_mutex; the senders wait on it with that
    // mutex.
    std::condition_variable m_sentDone;
    std::vector<Slot> m_slots;
    // Indexes of dead slots; the one freed last is reused first.
    std::vector<uint32_t> m_free;
    std::deque<std::shared_ptr<SentMessage>> m_sent;
    std::deque<PostedMessage> m_posted;
    // Keyed by handle value and timer id, so the same id in two windows means two timers.
    std::map<std::pair<uint64_t, uintptr_t>, Timer> m_timers;
    uint64_t m_timerOrder = 0;
    std::vector<std::shared_ptr<ModalFrame>> m_modals;
    bool m_quitPending = false;
    int m_quitCode = 0;
};

// One round of the default context: the sent messages waiting, else one blocking round.
void IterateOnce()
{
    // After handling sent messages this returns without blocking, so the caller tests its end
    // condition again first: one of them may have ended the loop.
    if (!Core::Get().DispatchSent())
        g_main_context_iteration(nullptr, TRUE);
}

} // namespace

bool KXIsMessageThread()
{
    // On Linux the main thread's id equals the process id. The answer is worked out once per
    // thread and kept.
    static thread_local const bool isMain = syscall(SYS_gettid) == getpid();
    return isMain;
}

HWND KXCreateWindowHandle(KXWindowProc procedure, void* userData)
{
    // Empty procedures are refused here and in SetProcedure, which lets the dispatching code call
    // a live window's procedure without testing it.
    if (!KXIsMessageThread() || !procedure)
        return HWND{};
    return Core::Get().Create(std::move(procedure), userData);
}

// Bound to the message thread because Destroy calls the procedure directly.
bool DestroyWindow(HWND window)
{
    if (!KXIsMessageThread())
        return false;
    return Core::Get().Destroy(window);
}

bool IsWindow(HWND window)
{
    return window && Core::Get().IsAlive(window);
}

bool KXSetWindowProc(HWND window, KXWindowProc procedure)
{
    return Core::Get().SetProcedure(window, std::move(procedure));
}

void* KXGetWindowUserData(HWND window)
{
    return Core::Get().UserData(window);
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Core::Get().Post(window, message, wParam, lParam, nullptr);
}

bool KXPostMessageWithPayload(HWND window, UINT message, WPARAM wParam, LPARAM payload, KXPayloadDeleter deleter)
{
    return Core::Get().Post(window, message, wParam, payload, deleter);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Core::Get().Send(window, message, wParam, lParam);
}

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t intervalMs)
{
    return Core::Get().SetTimer(window, id, intervalMs);
}

bool KillTimer(HWND window, uintptr_t id)
{
    return Core::Get().KillTimer(window, id);
}

// Blocks its caller but keeps dispatching, so the procedures that lead to EndDialog can run; calls
// may nest. The frame stays listed while the loop runs, which is how EndDialog finds it. Gives -1
// off the message thread, and when the window is destroyed or a quit arrives without an EndDialog.
intptr_t KXRunModal(HWND window)
{
    if (!KXIsMessageThread())
        return -1;
    Core& core = Core::Get();
    auto frame = core.PushModal(window);
    while (core.ModalGoesOn(*frame))
        IterateOnce();
    core.PopModal(frame);
    return core.ModalResult(*frame);
}

bool EndDialog(HWND window, intptr_t result)
{
    return Core::Get().EndDialog(window, result);
}

void PostQuitMessage(int exitCode)
{
    Core::Get().Quit(exitCode);
}

// A quit requested before the start ends the loop before its first round. Taking it clears the
// flag, so a loop started later runs again.
int KXRunMessageLoop()
{
    if (!KXIsMessageThread())
        return -1;
    Core& core = Core::Get();
    while (!core.QuitPending(nullptr))
        IterateOnce();
    return core.TakeQuit();
}

bool KXQuitPending(int* exitCode)
{
    return Core::Get().QuitPending(exitCode);
}

// Waits for one of the events while window messages, timers and other sources of the context go on
// being handled; off the message thread it is a plain wait. Each round handles sent messages,
// polls the events without waiting, checks the deadline and then blocks until something wakes the
// context.
int KXMsgWaitForEvents(const std::vector<KXEvent*>& events, uint32_t timeoutMs)
{
    if (!KXIsMessageThread())
        return KXEvent::WaitAny(events, timeoutMs);
    Core::Get(); // the core's sources are attached before the first round

    std::vector<std::pair<KXEvent*, int>> watches;
    for (KXEvent* e : events) {
        // The callback only wakes the context; the poll at the top of the loop finds out which
        // event it was.
        if (e)
            watches.emplace_back(e, e->Watch([] { Core::Wake(); }));
    }
    struct Deadline {
        GSource* source = nullptr;
        bool fired = false;
    } deadline;
    // Has no meaning for kInfinite, so the tests below check for that first.
    const uint64_t endMs = KXMonotonicMs() + timeoutMs;

    int result = KXEvent::kTimeout;
    for (;;) {
        Core::Get().DispatchSent();
        result = KXEvent::WaitAny(events, 0);
        if (result != KXEvent::kTimeout)
            break;
        uint64_t now = KXMonotonicMs();
        if (timeoutMs != KXEvent::kInfinite && now >= endMs)
            break;
        // One source serves many rounds: it is kept while other activity ends them, and armed
        // again only after it fired.
        if (timeoutMs != KXEvent::kInfinite && !deadline.source) {
            // A wake-up at the deadline; re-armed if it fires a little early.
            deadline.fired = false;
            deadline.source = g_timeout_source_new(static_cast<guint>(endMs - now));
            g_source_set_callback(
                deadline.source,
                [](gpointer data) -> gboolean {
                    auto* d = static_cast<Deadline*>(data);
                    d->fired = true;
                    return G_SOURCE_REMOVE;
                },
                &deadline, nullptr);
            g_source_attach(deadline.source, g_main_context_default());
        }
        g_main_context_iteration(nullptr, TRUE);
        if (deadline.source && deadline.fired) {
            // The context has already dropped a source that fired, so just our own reference is
            // left to release.
            g_source_unref(deadline.source);
            deadline.source = nullptr;
        }
    }
    // A source still armed points at deadline in this stack frame, so it must be destroyed before
    // the function returns.
    if (deadline.source) {
        g_source_destroy(deadline.source);
        g_source_unref(deadline.source);
    }
    for (auto& w : watches)
        w.first->Unwatch(w.second);
    return result;
}

// Runs what is ready without blocking and tells whether anything ran. It goes on while some source
// is ready, so messages that a handler posts meanwhile are handled in the same call.
bool KXPumpMessages()
{
    if (!KXIsMessageThread())
        return false;
    Core& core = Core::Get();
    bool any = core.DispatchSent();
    while (g_main_context_iteration(nullptr, FALSE))
        any = true;
    return any;
}

UINT KXGetQueueStatus()
{
    return Core::Get().QueueStatus();
}
