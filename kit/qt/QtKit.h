#pragma once
// The window kit on Qt Widgets. Needs a QApplication that lives longer than the kit and its
// windows; everything runs on the application's thread except PostMessage and SendMessage.

#include <QElapsedTimer>
#include <memory>

#include "kit/Window.h"
#include "resources/DialogTemplate.h"

namespace kit::qt {

class QtWindow;

class QtKit final : public kit::Kit {
public:
    QtKit();
    ~QtKit() override;
    QtKit(const QtKit&) = delete;
    QtKit& operator=(const QtKit&) = delete;

    std::unique_ptr<kit::Window> CreateDialog(int templateId, WindowHandler& handler,
                                              Window* parent, bool child) override;
    // A dialog from a template given as data (tests, templates made at run time). nullptr
    // without a QApplication.
    std::unique_ptr<QtWindow> CreateDialogFrom(const res::DialogTemplate& tpl,
                                               WindowHandler& handler, Window* parent, bool child);
    std::int64_t NowMs() const override;

    // False when the machine has no font with Japanese glyphs; the program cannot show its
    // texts then and should say so.
    bool HasCjkFont() const;

private:
    bool EnsureApplication();

    QElapsedTimer clock_;
    bool usesKeys_ = false;  // this kit holds a use of the application's key router
};

}  // namespace kit::qt
