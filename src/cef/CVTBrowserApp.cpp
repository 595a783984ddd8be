/*
 * Initialises the web context, then reports it ready; failure skips that.
 */
#include "cef/CVTBrowserApp.h"

bool CVTBrowserApp::Start(const KXWebContext::Settings& settings)
{
    if (!KXWebContext::Init(settings))
        return false;
    OnContextInitialized();
    return true;
}
