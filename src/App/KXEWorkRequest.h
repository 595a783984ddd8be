#pragma once

#include <string>

#include <json/json.h>

class CKXLauncherDlg;

// One page request handed to one work thread, which owns it from then on.
class KXEWorkRequest {
public:
    KXEWorkRequest(CKXLauncherDlg* owner, std::string name, Json::Value params);

    CKXLauncherDlg* owner;
    std::string name;
    Json::Value params;
};
