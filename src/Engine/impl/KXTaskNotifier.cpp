/*
 * Gathers named values in a JSON object and lends its text to a window for the length of one
 * blocking message; AppkeyFromTaskEvent is the matching reader for the key.
 */
#include "Engine/impl/KXTaskNotifier.h"

#include "common/KXJsonUtil.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"

KXTaskNotifier::KXTaskNotifier(HWND window, UINT messageId, const std::wstring& appkey)
    : m_window(window), m_messageId(messageId), m_appkey(appkey)
{
    // Made an object at once, so an event without members still carries valid JSON.
    JsonResetValue(m_payload, Json::objectValue);
}

KXTaskNotifier& KXTaskNotifier::AddString(const char* name, const char* text)
{
    if (name && text)
        JsonSetString(m_payload, name, text);
    return *this;
}

KXTaskNotifier& KXTaskNotifier::AddString(const char* name, const std::string& text)
{
    return AddString(name, text.c_str());
}

KXTaskNotifier& KXTaskNotifier::AddInt64(const char* name, int64_t value)
{
    if (name)
        JsonSetInt64(m_payload, value, name);
    return *this;
}

bool KXTaskNotifier::Send() const
{
    return SendTo(m_window, m_messageId, m_appkey, m_payload);
}

bool KXTaskNotifier::SendTo(HWND window, UINT messageId, const std::wstring& appkey, const Json::Value& payload)
{
    if (!window || !IsWindow(window))
        return false;
    std::string text = JsonToString(payload);
    if (text.empty())
        text = "{}\n";
    const WPARAM wParam = appkey.empty() ? 0 : reinterpret_cast<WPARAM>(appkey.c_str());
    // Both parameters point into strings owned by this call chain. Only a blocking send keeps them
    // valid for the receiver; a posted message would arrive after they are gone.
    SendMessage(window, messageId, wParam, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
}

std::string AppkeyFromTaskEvent(WPARAM wParam)
{
    if (wParam == 0)
        return {};
    return CStringToUtf8(reinterpret_cast<const wchar_t*>(wParam));
}
