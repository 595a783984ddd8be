#pragma once

// Deployment settings: the servers an installation talks to. They are kept here, and only
// here, so a deployment changes them in one place; a build may also pass its own values as
// compiler definitions (-DKX_RESOURCE_SERVER_BASE_URL=L\"http://...\").

// Base URL of every mirror of the launcher.ini URL table until launcher.ini or the skin
// names one.
#ifndef KX_RESOURCE_SERVER_BASE_URL
#define KX_RESOURCE_SERVER_BASE_URL L"http://res.kxlauncher.example"
#endif

// Host of the analytics server; it listens for plain http on kKXBiMonitorPort.
#ifndef KX_BI_MONITOR_HOST
#define KX_BI_MONITOR_HOST L"bi.kxlauncher.example"
#endif

inline constexpr const wchar_t* kKXResourceServerBaseUrl = KX_RESOURCE_SERVER_BASE_URL;
inline constexpr const wchar_t* kKXBiMonitorHost = KX_BI_MONITOR_HOST;
inline constexpr const wchar_t* kKXBiMonitorPort = L"9080";
