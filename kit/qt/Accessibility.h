#pragma once
// What assistive tools see of the kit's dialogs. The kit installs one interface factory for the
// application; it describes every dialog and every button and static text of a dialog:
// - buttons, check boxes, radio buttons and push-like check boxes: their press and toggle
//   actions click the control, so an assistive tool's change takes exactly the path of a mouse
//   click (the window's handler hears Clicked and may set the box back); a change made by the
//   program (SetCheck) is never reported;
// - static texts that the window marked as page tabs: role page tab, selected on the current
//   page, and a press action that does what a left press on the label does;
// - dialogs: a window that announces a text (a message it paints) is an alert whose
//   description is that text.
// Actions run from the event loop, as the mouse's do, never inside the tool's request.

namespace kit::qt {

// Installs the factory once; later calls do nothing. Needs a QApplication.
void InstallAccessibility();

}  // namespace kit::qt
