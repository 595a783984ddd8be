#pragma once

#include <cstdint>
#include <string>

#include "platform/msg/KXMsgTypes.h"

// Receives the events of skin controls (buttons, texts, pictures, the tray).
class IKXSkinClickHandler {
public:
    virtual ~IKXSkinClickHandler() = default;
    virtual void OnSkinClick(HWND sender, uint32_t controlId, const std::wstring& eventType,
                             const std::wstring& eventParams) = 0;
};
