#pragma once

#include <initializer_list>

class KXSkinNode;

// Copies the named values of the skin's game_info element into the launcher identity
// (CKXAppInfo) and the launcher.ini URL table, in the order given. Each value is the
// trimmed text of its child element; a missing or blank one keeps the built-in default.
// Each program names the keys it reads; an unknown key is ignored.
void KXApplySkinGameInfo(const KXSkinNode& gameInfo, std::initializer_list<const char*> keys);
