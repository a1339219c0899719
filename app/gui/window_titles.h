#pragma once
// Boxes the program leaves without a title (the battery warning, the version box, Port Setup,
// "SendMessage fail") show none. Qt's X11 plugin puts the application's name into an empty title
// (WM_NAME and _NET_WM_NAME), so the window manager would show "tarvex_upgrader" over them; the
// keeper empties both properties again whenever a top-level window with an empty title is shown
// or its title changes. Elsewhere than on X11 it does nothing.
#include <QString>

class QWidget;

namespace tarvex::gui {

// Installs the keeper on the application once; later calls do nothing.
void keep_empty_titles_empty();

// The title the display server has for `window`: its _NET_WM_NAME (X11), or the widget's title
// elsewhere. For the tests.
QString native_title(QWidget* window);

}  // namespace tarvex::gui
