#pragma once
// The Windows window's pictures, rendered from the one source of the artwork (app/gui/skin.cpp)
// into the PNG files and the icon that tarvex_upgrader.rc embeds. They are committed beside this
// file, since the cross build has no Qt to draw them; skin_art_test renders them again and fails
// when a committed picture differs from what the skin draws now, so the two cannot drift apart.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace tarvex::win32art {

struct Picture {
    QString file;  // "background.png", "start_U@2x.png", "icon-32.png"
    QImage image;
};

// Every picture of the window, at 1x and 2x: the background, the four faces of Start, Open and
// Exit, and the icon at the sizes Windows asks for.
std::vector<Picture> render_pictures();

// The icon file: one PNG-compressed image per size (Windows Vista and later read them), in the
// order given. Its bytes depend on the PNG files' bytes alone.
QByteArray make_icon_file(const std::vector<QByteArray>& pngs);

// The icon's sizes, smallest first.
std::vector<int> icon_sizes();

inline constexpr const char* kIconFile = "tarvex_upgrader.ico";

}  // namespace tarvex::win32art
