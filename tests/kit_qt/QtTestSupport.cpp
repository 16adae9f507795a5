/*
 * Builds control definitions and dialog templates for the tests by copying each argument into its
 * field. Every template is frameless and gets the same caption and font family.
 */
#include "QtTestSupport.h"

#include "tests/support/QtTestApplication.h"

namespace kit::qt::test {

res::ControlDef Control(res::ControlKind kind, int id, int x, int y, int w, int h,
                        std::string text) {
    res::ControlDef def;
    def.kind = kind;
    def.id = id;
    def.x = x;
    def.y = y;
    def.w = w;
    def.h = h;
    def.text = std::move(text);
    return def;
}

res::DialogTemplate Template(int id, std::vector<res::ControlDef> controls, int w, int h) {
    res::DialogTemplate tpl;
    tpl.id = id;
    tpl.w = w;
    tpl.h = h;
    tpl.caption = "テスト";
    tpl.fontFamily = "微软雅黑";
    tpl.frameless = true;
    tpl.controls = std::move(controls);
    return tpl;
}

}  // namespace kit::qt::test
