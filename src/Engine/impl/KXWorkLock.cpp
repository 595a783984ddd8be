/*
 * Defines three separate locks, so holding one does not block another.
 */
#include "Engine/impl/KXWorkLock.h"

constinit KXWorkLock g_gameWorkLock;
constinit KXWorkLock g_resourceWorkLock;
constinit KXWorkLock g_launcherCheckLock;
