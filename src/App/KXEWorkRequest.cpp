/*
 * Keeps the owner pointer and moves the name and parameters in.
 */
#include "App/KXEWorkRequest.h"

#include <utility>

KXEWorkRequest::KXEWorkRequest(CKXLauncherDlg* owner_, std::string name_, Json::Value params_)
    : owner(owner_), name(std::move(name_)), params(std::move(params_))
{
}
