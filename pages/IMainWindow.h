#pragma once
// What the pages and popups need of the main window: the request gate, the popup operations and
// a target for transmit requests.

#include "kit/Window.h"

namespace hmc {

struct SDeviceState;

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual SDeviceState& State() = 0;
    // Refuses with a message when the active link is down, silently when a request is
    // outstanding; otherwise takes the request token and returns true.
    virtual bool CheckLinkReady() = 0;
    virtual void ShowMessagePopup() = 0;
    virtual void ShowBusyPopup() = 0;
    virtual void CloseBusyPopup() = 0;
    virtual void ShowBusyDone() = 0;
    // The main window, for WM_SEND_REQUEST.
    virtual kit::Window* MainWindow() = 0;
};

}  // namespace hmc
