/*
 * Wraps GLib sources on the default main context, each with a heap copy of its function that GLib
 * frees through DeleteFunction when the source lets go of its callback. A handle keeps a reference
 * beside the context's own, so Active can still ask a source that has ended by itself. The
 * destructor and move assignment end a source through Reset.
 */
#include "platform/msg/KXLoopSource.h"

#include <glib-unix.h>
#include <glib.h>

#include <utility>

namespace {

// Function must be the very type that was created with new, since the gpointer carries no type.
template <class Function>
void DeleteFunction(gpointer data)
{
    delete static_cast<Function*>(data);
}

gboolean RunReady(gint, GIOCondition, gpointer data)
{
    // GLib keeps the callback's data until the dispatch returns, so the handle may go
    // inside the call.
    return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean RunDue(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

} // namespace

KXLoopSource::~KXLoopSource()
{
    Reset();
}

KXLoopSource::KXLoopSource(KXLoopSource&& other) noexcept : m_source(std::exchange(other.m_source, nullptr)) {}

KXLoopSource& KXLoopSource::operator=(KXLoopSource&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_source = std::exchange(other.m_source, nullptr);
    }
    return *this;
}

bool KXLoopSource::Active() const
{
    return m_source && !g_source_is_destroyed(m_source);
}

void KXLoopSource::Reset()
{
    if (!m_source)
        return;
    // The member is emptied first: destroying the source may free the callback, and destructors of
    // what it captured may come back to this handle.
    GSource* source = std::exchange(m_source, nullptr);
    g_source_destroy(source);
    g_source_unref(source);
}

// The source does not own fd; closing it stays with the caller.
KXLoopSource KXLoopSource::WatchReadable(int fd, std::function<bool()> ready)
{
    if (fd < 0 || !ready)
        return {};
    using Function = std::function<bool()>;
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(RunReady), new Function(std::move(ready)), &DeleteFunction<Function>);
    g_source_attach(source, g_main_context_default());
    return KXLoopSource(source);
}

namespace {

GSource* AttachDue(uint32_t delayMs, std::function<void()> due)
{
    using Function = std::function<void()>;
    GSource* source = g_timeout_source_new(delayMs);
    g_source_set_callback(source, &RunDue, new Function(std::move(due)), &DeleteFunction<Function>);
    // Attaching to a context is safe from any thread.
    g_source_attach(source, g_main_context_default());
    return source;
}

} // namespace

KXLoopSource KXLoopSource::Timeout(uint32_t delayMs, std::function<void()> due)
{
    if (!due)
        return {};
    return KXLoopSource(AttachDue(delayMs, std::move(due)));
}

void KXLoopSource::RunLater(uint32_t delayMs, std::function<void()> due)
{
    // The context's own reference keeps the source until it has run.
    if (due)
        g_source_unref(AttachDue(delayMs, std::move(due)));
}
