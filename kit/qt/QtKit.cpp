/*
 * Creates Qt dialog windows from dialog templates and shares one key router among all kits.
 * EnsureApplication runs before each dialog is made and refuses without a QApplication. On a kit's
 * first success it installs the shared router as an application event filter and counts the kit as
 * a user, and the destructor removes the router when its last user goes. CreateDialog looks up the
 * template by id and hands it to CreateDialogFrom, which builds the QtWindow and only then calls
 * Init.
 */
#include "kit/qt/QtKit.h"

#include <QApplication>
#include <cstdio>

#include "kit/qt/Accessibility.h"
#include "kit/qt/FileFilter.h"
#include "kit/qt/Fonts.h"
#include "kit/qt/KeyRouter.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

namespace {

// One key router for the application, shared by all kits (each would otherwise open a system
// menu of its own on Alt+Space).
struct SharedKeyRouter {
    std::unique_ptr<KeyRouter> router;
    int users = 0;
};

SharedKeyRouter& Shared() {
    // Built on first use and kept until the program ends; the router inside it is made and dropped
    // according to the user count.
    static SharedKeyRouter shared;
    return shared;
}

}  // namespace

QtKit::QtKit() {
    clock_.start();
    KeepQtUserSettingsOff();  // the open-file dialog saves no history
}

QtKit::~QtKit() {
    if (!usesKeys_) return;
    SharedKeyRouter& shared = Shared();
    // Earlier kits leave the router in place for the kits still using it; only the last user
    // removes the filter.
    if (--shared.users > 0) return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(shared.router.get());
    shared.router.reset();
}

bool QtKit::EnsureApplication() {
    // qobject_cast yields null for a plain QCoreApplication or QGuiApplication, so widgets are
    // made only under a QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fputs("hmc: the Qt window kit needs a QApplication\n", stderr);
        return false;
    }
    if (!usesKeys_) {
        SharedKeyRouter& shared = Shared();
        if (!shared.router) {
            shared.router = std::make_unique<KeyRouter>();
            QCoreApplication::instance()->installEventFilter(shared.router.get());
        }
        ++shared.users;
        usesKeys_ = true;
        InstallAccessibility();
    }
    return true;
}

std::unique_ptr<kit::Window> QtKit::CreateDialog(int templateId, WindowHandler& handler,
                                                 Window* parent, bool child) {
    const res::DialogTemplate* tpl = res::FindTemplate(templateId);
    if (!tpl) {
        std::fprintf(stderr, "hmc: no dialog template %d\n", templateId);
        return nullptr;
    }
    return CreateDialogFrom(*tpl, handler, parent, child);
}

std::unique_ptr<QtWindow> QtKit::CreateDialogFrom(const res::DialogTemplate& tpl,
                                                  WindowHandler& handler, Window* parent,
                                                  bool child) {
    if (!EnsureApplication()) return nullptr;
    // A parent that is not a QtWindow becomes null, so the dialog is then made as a top-level
    // window with no owner.
    auto* qtParent = dynamic_cast<QtWindow*>(parent);
    auto window = std::make_unique<QtWindow>(tpl, handler, qtParent, child);
    window->Init();
    return window;
}

std::int64_t QtKit::NowMs() const { return clock_.elapsed(); }

bool QtKit::HasCjkFont() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return kit::qt::HasCjkFont();
}

}  // namespace kit::qt
