#pragma once

// Sets the application title and creates the program's five windows in their fixed order: MainForm, ZonesForm,
// OKRightDlg, STForm, WhoisForm. The main window is the application's main window; the others stay hidden until a
// command shows them.
void createForms();
// Destroys them in reverse order (tests and the program's end).
void destroyForms();
