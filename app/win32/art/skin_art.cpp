/*
 * Draws the window's pictures with the skin's functions, gives each its file name, and packs the
 * icon pictures into a single icon file. render_pictures() returns images, and make_icon_file()
 * takes the icon ones back as encoded PNG bytes. The two are tied by icon_sizes(), which both
 * walk, so the bytes have to arrive in that order.
 */
#include "app/win32/art/skin_art.h"

#include <QBuffer>
#include <QtEndian>

#include "app/gui/skin.h"

namespace tarvex::win32art {

namespace {

// The resource's own names: "&START_" draws "START" and names start_U.png ... start_X.png.
struct Button {
    const char* caption;
    const char* file;
};
constexpr Button kButtons[] = {{"&START_", "start"}, {"&OPEN_", "open"}, {"&EXIT_", "exit"}};
// Indexed by the value of ButtonFace, so the letters must keep the order of that enum.
constexpr char kFaceLetters[] = {'U', 'D', 'F', 'X'};

QString scaled(const QString& stem, int ratio) {
    return ratio == 1 ? stem + QStringLiteral(".png") : stem + QStringLiteral("@2x.png");
}

// The skin's images carry their device pixel ratio; the files are plain pixels.
QImage plain(QImage image) {
    image.setDevicePixelRatio(1);
    // RGB32 has no transparency; the icons do not pass through here and keep theirs in ARGB32.
    return image.convertToFormat(QImage::Format_RGB32);
}

// The icon format is little-endian, so the bytes are laid out that way whatever the machine's own
// order.
void put_le16(QByteArray& out, int v) {
    char b[2];
    qToLittleEndian<quint16>(static_cast<quint16>(v), b);
    out.append(b, 2);
}
void put_le32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

}  // namespace

std::vector<int> icon_sizes() {
    return {16, 20, 24, 32, 40, 48, 64, 256};
}

std::vector<Picture> render_pictures() {
    std::vector<Picture> out;
    for (int ratio : {1, 2}) {
        out.push_back(
            {scaled(QStringLiteral("background"), ratio), plain(gui::draw_background(ratio))});
        for (const Button& b : kButtons)
            for (gui::ButtonFace face : gui::kButtonFaces) {
                const QString stem = QString::fromLatin1(b.file) + QLatin1Char('_') +
                                     QLatin1Char(kFaceLetters[static_cast<int>(face)]);
                out.push_back(
                    {scaled(stem, ratio),
                     plain(gui::draw_button_face(QString::fromLatin1(b.caption), face, ratio))});
            }
    }
    for (int size : icon_sizes())
        out.push_back({QStringLiteral("icon-%1.png").arg(size),
                       gui::draw_icon(size).convertToFormat(QImage::Format_ARGB32)});
    return out;
}

// pngs[i] is taken to be the picture of icon_sizes()[i], so there must be no more entries than
// sizes.
QByteArray make_icon_file(const std::vector<QByteArray>& pngs) {
    const std::vector<int> sizes = icon_sizes();
    QByteArray out;
    put_le16(out, 0);  // reserved
    put_le16(out, 1);  // an icon, not a cursor
    put_le16(out, static_cast<int>(pngs.size()));
    // The header takes 6 bytes and each directory entry 16, so with 8 pictures the first one
    // starts at 6 + 16 * 8 = 134. If it is 500 bytes long, the second starts at 634.
    quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i];
        // 256 is written as 0: the byte's range ends at 255.
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');
        put_le16(out, 1);   // planes
        put_le16(out, 32);  // bits per pixel
        put_le32(out, static_cast<quint32>(pngs[i].size()));
        put_le32(out, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    // In the order of the entries and without gaps, as the offsets assume.
    for (const QByteArray& png : pngs) out.append(png);
    return out;
}

}  // namespace tarvex::win32art
