#pragma once

class QMessageBox;

namespace tolvane::window {

// Room a window manager's title bar takes beside the title's text, for the window's picture and its buttons
// (openbox's takes about 95 pixels; a desktop with larger buttons needs more).
inline constexpr int kTitleBarRoom = 150;

// Lays out a message box without an icon so that its title bar has room for the whole title and its text
// stands with equal margins on both sides. Qt sizes such a box to its text alone, however short, and keeps
// an icon's indent on the left even when there is no icon.
void fitMessageBox(QMessageBox& box);

// The width the title bar needs for `box`'s title.
int titleBarWidth(const QMessageBox& box);

}  // namespace tolvane::window
