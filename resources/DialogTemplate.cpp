/*
 * Turns the line-based text form of dialog templates into DialogTemplate values and serves the
 * built-in set by id. ParseTemplates splits each line with Tokenize, opens a dialog at DIALOG and
 * fills it from FONT and control lines until END, checking numbers with ToInt and control flags
 * with ApplyFlag. FindTemplate parses the built-in text on the first lookup and keeps the result
 * for later lookups.
 */
#include "resources/DialogTemplate.h"

#include <charconv>
#include <map>
#include <mutex>

namespace res {

extern const char* const kBuiltInTemplates;  // generated from templates/*.dlg

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into blank-separated tokens; "..." is one token with \" and \\ escapes, and
// key="..." stays one token whose value part is unquoted.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        Token t;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            // A quote may start in the middle of a token, so tip="a b" gives the single token
            // tip=a b with quoted set; a backslash takes the next character as it is, and a
            // backslash that ends the line is kept.
            if (line[i] == '"') {
                t.quoted = true;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char c = line[i++];
                    if (c == '\\' && i < line.size()) {
                        t.text += line[i++];
                    } else if (c == '"') {
                        closed = true;
                        break;
                    } else {
                        t.text += c;
                    }
                }
                if (!closed) {
                    error = "unterminated text";
                    return false;
                }
            } else {
                t.text += line[i++];
            }
        }
        out.push_back(std::move(t));
    }
    return true;
}

bool ToInt(const std::string& s, int& v) {
    // from_chars rejects a leading + or blanks, and the end check rejects trailing text such as
    // "12px", so only a whole decimal integer in int range passes.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

const std::map<std::string_view, ControlKind>& Kinds() {
    // Built on first use; ETCHED maps to Picture and gets its line bitmap later in ParseTemplates.
    static const std::map<std::string_view, ControlKind> kinds{
        {"PUSHBUTTON", ControlKind::PushButton},
        {"GROUPBOX", ControlKind::GroupBox},
        {"LTEXT", ControlKind::Static},
        {"CTEXT", ControlKind::StaticCenter},
        {"RADIO", ControlKind::RadioButton},
        {"CHECKBOX", ControlKind::CheckBox},
        {"PUSHCHECKBOX", ControlKind::PushCheckBox},
        {"DROPLIST", ControlKind::DropList},
        {"LISTBOX", ControlKind::ListBox},
        {"EDIT", ControlKind::Edit},
        {"MULTIEDIT", ControlKind::MultiEdit},
        {"PICTURE", ControlKind::Picture},
        {"PROGRESS", ControlKind::Progress},
        {"ETCHED", ControlKind::Picture},
    };
    return kinds;
}

bool ApplyFlag(const std::string& f, ControlDef& c) {
    if (f == "hidden")
        c.visible = false;
    else if (f == "disabled")
        c.enabled = false;
    else if (f == "checked")
        c.checked = true;
    else if (f == "group")
        c.group = true;
    else if (f == "sorted")
        c.sorted = true;
    else if (f == "readonly")
        c.readOnly = true;
    else if (f.rfind("bitmap=", 0) == 0)
        return ToInt(f.substr(7), c.bitmap);
    else if (f.rfind("tip=", 0) == 0)
        c.tooltip = f.substr(4);
    else
        return false;
    return true;
}

}  // namespace

const ControlDef* DialogTemplate::Find(int controlId) const {
    for (const auto& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

bool ParseTemplates(std::string_view text, std::vector<DialogTemplate>& out, std::string& error) {
    std::vector<Token> tok;
    DialogTemplate* cur = nullptr;
    int lineNo = 0;
    // Every failure returns through fail and leaves in out the dialogs added before it, the
    // unfinished one included.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (!text.empty()) {
        ++lineNo;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::string why;
        if (!Tokenize(line, tok, why)) return fail(why);
        // A line whose first token is unquoted and starts with # is a comment; a quoted "#x" is
        // not.
        if (tok.empty() || (!tok[0].quoted && tok[0].text[0] == '#')) continue;
        const std::string& kw = tok[0].text;
        if (kw == "DIALOG") {
            if (cur) return fail("DIALOG inside a dialog");
            // At least DIALOG, three numbers and the quoted caption; every token between the
            // height and the last one is a flag.
            if (tok.size() < 5 || !tok.back().quoted)
                return fail("DIALOG id w h [flags] \"caption\"");
            DialogTemplate d;
            if (!ToInt(tok[1].text, d.id) || !ToInt(tok[2].text, d.w) || !ToInt(tok[3].text, d.h))
                return fail("bad number");
            for (std::size_t i = 4; i + 1 < tok.size(); ++i) {
                if (tok[i].text == "frameless")
                    d.frameless = true;
                else if (tok[i].text == "child")
                    d.child = true;
                else if (tok[i].text == "nosysmenu")
                    d.sysMenu = false;
                else
                    return fail("unknown dialog flag " + tok[i].text);
            }
            d.caption = tok.back().text;
            out.push_back(std::move(d));
            // The pointer into out stays valid because out grows only at DIALOG, which is refused
            // while cur is set.
            cur = &out.back();
        } else if (kw == "END") {
            if (!cur) return fail("END outside a dialog");
            cur = nullptr;
        } else if (kw == "FONT") {
            if (!cur || tok.size() != 3 || !ToInt(tok[1].text, cur->fontPt))
                return fail("FONT pt \"family\"");
            cur->fontFamily = tok[2].text;
        } else {
            // The kind is looked up before the dialog check, so an unknown word outside a dialog
            // is reported as an unknown kind.
            auto k = Kinds().find(kw);
            if (k == Kinds().end()) return fail("unknown control kind " + kw);
            if (!cur) return fail("control outside a dialog");
            // At least seven tokens: the kind, id, x, y, w, h and the quoted text, with any flags
            // in between.
            if (tok.size() < 7 || !tok.back().quoted)
                return fail("KIND id x y w h [flags] \"text\"");
            ControlDef c;
            c.kind = k->second;
            if (!ToInt(tok[1].text, c.id) || !ToInt(tok[2].text, c.x) || !ToInt(tok[3].text, c.y) ||
                !ToInt(tok[4].text, c.w) || !ToInt(tok[5].text, c.h))
                return fail("bad number");
            for (std::size_t i = 6; i + 1 < tok.size(); ++i)
                if (!ApplyFlag(tok[i].text, c)) return fail("unknown control flag " + tok[i].text);
            c.text = tok.back().text;
            // Set after the flags, so a bitmap= flag on an ETCHED line has no effect.
            if (kw == "ETCHED") c.bitmap = ETCHED_LINE_BITMAP;
            // Only positive ids must be unique; an id of 0 or below may repeat.
            if (cur->Find(c.id) && c.id > 0) return fail("duplicate control id " + tok[1].text);
            cur->controls.push_back(std::move(c));
        }
    }
    if (cur) return fail("missing END");
    return true;
}

const DialogTemplate* FindTemplate(int id) {
    static std::once_flag once;
    static std::vector<DialogTemplate> all;
    // call_once runs the parse once even when several threads look up at the same time; a parse
    // failure empties the set, so every id then yields nullptr and the error text is dropped.
    std::call_once(once, [] {
        std::string error;
        if (!ParseTemplates(kBuiltInTemplates, all, error)) all.clear();
    });
    // all is not changed after the parse, so the returned pointers stay valid for later calls.
    for (const auto& d : all)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace res
