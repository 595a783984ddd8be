#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/msg/KXMsgTypes.h"
#include "platform/sync/KXEvent.h"

// The message core: windows, window messages, timers and nested loops on GLib's default
// main context (the loop GTK and WebKitGTK run on), so no second loop exists and nothing
// here needs a display.
//
// Threads. Every window lives on the message thread, the process's main thread: windows
// are created and destroyed there, procedures, timers and loops run there. Any thread may
// post or send. A send from another thread blocks until the message thread has handled
// it; every loop and pumping wait below handles sent messages before anything else.
//
// The window core builds its real windows as handles of this table: it passes its own
// procedure and an opaque pointer of its own (user data) and may replace the procedure
// later. Destroying a window sends WM_DESTROY and then WM_NCDESTROY (the last message, for
// freeing what the user data points to); afterwards the handle is dead for good.

// True on the message thread.
bool KXIsMessageThread();

// A new window with the procedure (a message-only window unless the window core attaches
// more); no message is sent while it is made. Null off the message thread or without a
// procedure.
HWND KXCreateWindowHandle(KXWindowProc procedure, void* userData = nullptr);
// Message thread only; false for a dead handle. Kills the window's timers, releases every
// sender still waiting on it with 0 and frees the heap payloads of its queued posts.
bool DestroyWindow(HWND window);
// Alive, and not yet through DestroyWindow (true during WM_DESTROY and WM_NCDESTROY).
bool IsWindow(HWND window);
bool KXSetWindowProc(HWND window, KXWindowProc procedure);
void* KXGetWindowUserData(HWND window);

// Queues the message; false (and nothing queued) for a dead window. Queued messages of a
// window that dies before they are handled are dropped.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure's result; 0 for a dead window or one that dies before handling it. On the
// message thread the procedure is called directly.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts with a heap payload in lParam that the core frees with deleter when the message is
// never handled: the post fails (deleted before this returns false) or the window dies
// first. Once the procedure gets the message, the payload is the receiver's.
using KXPayloadDeleter = void (*)(LPARAM);
bool KXPostMessageWithPayload(HWND window, UINT message, WPARAM wParam, LPARAM payload, KXPayloadDeleter deleter);

// The typed form: lParam carries the object; the receiver takes it with KXAdoptPayload.
template <class T>
bool KXPostOwnedMessage(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload)
{
    const LPARAM lParam = reinterpret_cast<LPARAM>(payload.release());
    return KXPostMessageWithPayload(window, message, wParam, lParam, [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

template <class T>
std::unique_ptr<T> KXAdoptPayload(LPARAM lParam)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(lParam));
}

// Delivers WM_TIMER (wParam the id, lParam 0) every intervalMs on the message thread; a
// second call with the same window and id restarts that timer. Timers come due in order
// of their due time. Returns the id, or 0 for a dead window or an id of 0.
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t intervalMs);
bool KillTimer(HWND window, uintptr_t id);

// Runs a nested loop until EndDialog for the window, the window's death or a quit request;
// message thread only. Returns the EndDialog result, else -1 (a quit stays pending for the
// outer loops). The window is not destroyed here.
intptr_t KXRunModal(HWND window);
// Ends the window's modal loop once the current message is handled (before KXRunModal
// starts, the loop returns at once). Any thread. False for a dead window.
bool EndDialog(HWND window, intptr_t result);

// Asks every loop to end: nested loops return and leave the request pending, the main
// loop takes it. Any thread.
void PostQuitMessage(int exitCode);
// Runs the main loop until a quit request and returns its exit code; message thread only
// (-1 elsewhere).
int KXRunMessageLoop();
// A quit request is pending (and its code).
bool KXQuitPending(int* exitCode = nullptr);

// MsgWaitForMultipleObjects' role: waits until one of the events is signalled or the
// time-out passes while dispatching sent messages, posts, timers and GTK's own sources
// (sent messages first). Returns the index of the first signalled event (consuming it as
// KXEvent::WaitAny does) or KXEvent::kTimeout. Off the message thread it is a plain wait.
int KXMsgWaitForEvents(const std::vector<KXEvent*>& events, uint32_t timeoutMs);

// Dispatches everything pending without blocking; message thread only. True when
// anything was dispatched.
bool KXPumpMessages();

// QS_SENDMESSAGE, QS_POSTMESSAGE and QS_TIMER for what is waiting for the message thread.
UINT KXGetQueueStatus();
