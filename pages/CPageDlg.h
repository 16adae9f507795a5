#pragma once
// A page of the main window (EDID, matrix, firmware): a child window made from its template on
// the first visit, then only shown and hidden. Each page handles the replies that arrive while it
// is the page shown.

#include <memory>

#include "kit/Window.h"
#include "protocol/IReplyHandler.h"

namespace hmc {

class IMainWindow;

class CPageDlg : public kit::WindowHandler, public IReplyHandler {
public:
    CPageDlg(kit::Kit& kit, int templateId) : m_kit(kit), m_templateId(templateId) {}
    // The window goes first, while the page can still take its last calls.
    ~CPageDlg() override { m_wnd.reset(); }

    // The main window this page works for; set once the main window exists.
    void Attach(IMainWindow* main) { m_main = main; }
    // Creates the page's window inside parent if it does not exist yet.
    bool Create(kit::Window* parent);
    kit::Window* Window() const { return m_wnd.get(); }
    int TemplateId() const { return m_templateId; }

    void OnInitDialog(kit::Window& w) override;
    void HandleReply(const SCmdFrame&) override {}

protected:
    kit::Kit& m_kit;
    IMainWindow* m_main = nullptr;
    std::unique_ptr<kit::Window> m_wnd;

private:
    int m_templateId;
};

}  // namespace hmc
