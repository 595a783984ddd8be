#pragma once

#include <string>

// Makes a game program startable before it is started: a program inside the install
// folder that its owner cannot execute gets the execute bits of owner, group and others
// added (logged). Games come from packages and folders that may have lost the bit.
//
// The program and the root are resolved through links first; a program that is not a
// regular file lying below the root is refused (logged) and left alone. True when the
// program is executable by its owner afterwards.
bool KXMakeProgramExecutable(const std::wstring& root, const std::wstring& program);
