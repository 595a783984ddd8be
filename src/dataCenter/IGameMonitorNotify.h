#pragma once

#include <string>

// Told by the game monitor, on its polling thread and with no monitor lock held, when
// the last watched process of a game has ended. Implemented by the main window.
class IGameMonitorNotify {
public:
    virtual ~IGameMonitorNotify() = default;
    virtual void OnGameSessionEnded(const std::wstring& appkey) = 0;
};
